/*
 * Builds the JSON result texts that command bodies hand back.
 */
#include "command_body.hpp"

namespace velmora {

std::string json_text(const nlohmann::json& value) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandResult null_result() {
  return std::string("null");
}

CommandResult null_result(const fw::Result<void>& done) {
  if (!done) return done.error();
  return null_result();
}

}  // namespace velmora
