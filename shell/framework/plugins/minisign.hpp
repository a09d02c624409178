// Minisign signatures (Ed25519, plain or over a BLAKE2b-512 prehash), verified with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace velmora::fw::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // `text`: the public-key file ("untrusted comment: ..." then the key line), or the key
  // line alone, or either of them Base64-encoded once more (the updater's setting).
  static Result<MinisignPublicKey> parse(std::string_view text);
};

// Verifies `signature` (the signature file's text, or that text Base64-encoded) over `data`:
// the key id, the signature over the file, and the global signature over the trusted comment.
Result<void> minisign_verify(const MinisignPublicKey& key, std::string_view signature,
                             std::string_view data);

}  // namespace velmora::fw::plugins
