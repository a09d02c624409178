/*
 * Makes and compares the random texts of a sign-in with libsodium. Both generators call ready()
 * first, so the library is initialised before its first use.
 */
#include "oauth/pkce.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace sidecar::oauth {
namespace {

void ready() {
  // sodium_init() gives 1 when it has already run, so only a negative result is a failure.
  static const bool initialised = sodium_init() >= 0;
  if (!initialised) throw std::runtime_error("the random source is not available");
}

std::string base64url(const unsigned char* data, std::size_t size) {
  // The encoded length includes the terminating zero, which the returned string drops.
  std::vector<char> out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(out.data());
}

}  // namespace

std::string random_token(std::size_t bytes) {
  ready();
  std::vector<unsigned char> buffer(bytes);
  randombytes_buf(buffer.data(), buffer.size());
  return base64url(buffer.data(), buffer.size());
}

std::string s256_challenge(std::string_view verifier) {
  ready();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url(digest, sizeof digest);
}

bool same_secret(std::string_view a, std::string_view b) {
  // sodium_memcmp takes one length for both texts.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace sidecar::oauth
