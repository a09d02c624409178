/*
 * Makes ids of the given prefix plus 16 random bytes written as 32 lowercase hex digits, without
 * dashes.
 */
#include "store/ids.hpp"

#include <uuid/uuid.h>

namespace sidecar {

std::string new_id(std::string_view prefix) {
  uuid_t uuid;
  uuid_generate_random(uuid);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(prefix);
  for (unsigned char byte : uuid) {
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

}  // namespace sidecar
