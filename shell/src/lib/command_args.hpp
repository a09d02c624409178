// Reading a command's arguments from the page's payload, with the texts the page sees on
// failure. Each reader answers the argument or the full error text for the request.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"

namespace velmora {

class CommandArgs {
 public:
  explicit CommandArgs(const fw::InvokeRequest& request) : request_(request) {}

  template <class T>
  using Reader = std::function<fw::Result<T>(const nlohmann::json&)>;

  // A required argument: absent fails; null is read (and fails on the type).
  template <class T>
  fw::Result<T> required(std::string_view key, const Reader<T>& read) const {
    auto value = lookup(key);
    if (!value) return value.error();
    if (*value == nullptr)
      return invalid(key,
                     "command " + request_.command + " missing required key " + std::string(key));
    auto parsed = read(**value);
    if (!parsed) return invalid(key, parsed.error().message);
    return std::move(*parsed);
  }

  // An optional argument: absent and null are both none.
  template <class T>
  fw::Result<std::optional<T>> optional(std::string_view key, const Reader<T>& read) const {
    auto value = lookup(key);
    if (!value) return value.error();
    if (*value == nullptr || (*value)->is_null()) return std::optional<T>{};
    auto parsed = read(**value);
    if (!parsed) return invalid(key, parsed.error().message);
    return std::optional<T>(std::move(*parsed));
  }

  // A managed state of the application, by type.
  template <class T>
  fw::Result<std::shared_ptr<T>> state(std::string_view key) const {
    auto found = request_.app->state().template get<T>();
    if (!found) {
      return fw::fail("state not managed for field `" + std::string(key) + "` on command `" +
                      request_.command + "`. You must call `.manage()` before using this command");
    }
    return found;
  }

  // "invalid args `{key}` for command `{command}`: {reason}"
  fw::Error invalid(std::string_view key, std::string_view reason) const;

 private:
  // The argument's JSON value, null when the key is absent, or the bytes-payload error.
  fw::Result<const nlohmann::json*> lookup(std::string_view key) const;

  const fw::InvokeRequest& request_;
};

fw::Result<std::string> read_text(const nlohmann::json& value);

}  // namespace velmora
