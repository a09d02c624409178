// The secrets of one authorization: a random state and a PKCE verifier with its S256 challenge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sidecar::oauth {

// `bytes` random bytes as unpadded base64url.
std::string random_token(std::size_t bytes);
// BASE64URL(SHA-256(verifier)), unpadded.
std::string s256_challenge(std::string_view verifier);
// Comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace sidecar::oauth
