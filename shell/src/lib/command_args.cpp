/*
 * Finds one named argument in a request's payload and words the failure texts that the reader
 * templates in the header pass back.
 */
#include "command_args.hpp"

#include "json_read.hpp"

namespace velmora {

fw::Error CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fw::fail("invalid args `" + std::string(key) + "` for command `" + request_.command +
                  "`: " + std::string(reason));
}

fw::Result<const nlohmann::json*> CommandArgs::lookup(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&request_.payload);
  if (json == nullptr) {
    return invalid(key, "command " + request_.command + " expected a value for key " +
                            std::string(key) + " but the IPC call used a bytes payload");
  }
  // A payload that is not an object counts as having no keys, so `required` reports the key as
  // missing and `optional` gives none.
  if (!json->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto found = json->find(key);
  if (found == json->end()) return static_cast<const nlohmann::json*>(nullptr);
  // Points into the request's own payload, so it must not outlive the request.
  return &*found;
}

fw::Result<std::string> read_text(const nlohmann::json& value) {
  return json_read::string(value);
}

}  // namespace velmora
