/*
 * Checks the fields of a tool's JSON input and trims its output. The readers throw BadInput with a
 * message naming the field when a value has the wrong type or range, so tools use the results
 * without testing them again.
 */
#include "agent/tools/input.hpp"

namespace sidecar::agent::tools {

using json = nlohmann::json;
using agent::BadInput;

// An empty text counts as given; tools that need more check it themselves.
std::string required_text(const json& input, const char* name) {
  auto value = optional_text(input, name);
  if (!value) throw BadInput{std::string("the input needs \"") + name + "\" (a text)"};
  return *value;
}

std::optional<std::string> optional_text(const json& input, const char* name) {
  auto found = input.find(name);
  // An explicit null is treated like a missing field, here and in the other readers.
  if (found == input.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw BadInput{std::string("\"") + name + "\" must be a text"};
  return found->get<std::string>();
}

std::optional<std::int64_t> optional_integer(const json& input, const char* name, std::int64_t low,
                                             std::int64_t high) {
  auto found = input.find(name);
  if (found == input.end() || found->is_null()) return std::nullopt;
  if (!found->is_number()) throw BadInput{std::string("\"") + name + "\" must be a number"};
  double value = found->get<double>();
  // The range is checked before the cast, because converting a double that does not fit is
  // undefined. A fraction inside the range is cut: 2.7 becomes 2.
  if (value < static_cast<double>(low) || value > static_cast<double>(high)) {
    throw BadInput{std::string("\"") + name + "\" must be between " + std::to_string(low) +
                   " and " + std::to_string(high)};
  }
  return static_cast<std::int64_t>(value);
}

bool optional_flag(const json& input, const char* name) {
  auto found = input.find(name);
  if (found == input.end() || found->is_null()) return false;
  if (!found->is_boolean()) throw BadInput{std::string("\"") + name + "\" must be true or false"};
  return found->get<bool>();
}

std::string capped(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The note comes on top of the limit. For "aé" (3 bytes) and limit 2, byte 2 continues the "é",
  // so cut drops to 1 and 2 bytes are reported.
  std::size_t cut = limit;
  // Back off to the start of a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::size_t left = text.size() - cut;
  text.resize(cut);
  text += "\n[… " + std::to_string(left) + " more bytes not shown]";
  return text;
}

bool looks_binary(std::string_view bytes) {
  return bytes.substr(0, 8192).find('\0') != std::string_view::npos;
}

}  // namespace sidecar::agent::tools
