/*
 * Parses minisign public keys and checks signature texts against them. Both inputs first pass
 * through unwrap and lines_of, which remove an optional outer Base64 layer and blank lines, and
 * then base64_decode turns the key or signature lines into bytes of a fixed layout. Verification
 * runs from format to key id to data signature to trusted comment, and the first failure ends it
 * with its own message.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velmora::fw::plugins {

namespace {

// Decodes the whole text or nothing: with no end pointer given, libsodium fails on leftover
// characters. Whitespace and line breaks are skipped.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // One byte more than needed: libsodium takes no null buffer, which an empty vector has.
  std::vector<std::uint8_t> out(text.size() + 1);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Accepts both line endings and drops empty lines, so "a\r\n\nb" gives "a" and "b". The fixed
// indexes in minisign_verify count on this.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The text itself when it reads as minisign text, else its Base64 decoding.
std::string unwrap(std::string_view text) {
  if (text.find("untrusted comment:") != std::string_view::npos) return std::string(text);
  if (auto decoded = base64_decode(text)) {
    std::string inner(decoded->begin(), decoded->end());
    if (inner.find("untrusted comment:") != std::string::npos) return inner;
  }
  // A bare key line ends up here, since its decoded bytes do not hold the comment marker.
  return std::string(text);
}

}  // namespace

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view text) {
  auto lines = lines_of(unwrap(text));
  std::string key_line;
  for (const auto& line : lines) {
    if (line.rfind("untrusted comment:", 0) != 0) key_line = line;
  }
  auto bytes = base64_decode(key_line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. A text without a
  // key line decodes to zero bytes and fails the size check.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("the update public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<void> minisign_verify(const MinisignPublicKey& key, std::string_view signature,
                             std::string_view data) {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return fail("the signature library could not start");
  auto lines = lines_of(unwrap(signature));
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind("trusted comment: ", 0) != 0) {
    return fail("the update signature is not a minisign signature");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is a bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return fail("the update signature is damaged");
  }
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !plain) return fail("the update signature uses an unknown algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return fail("the update was signed with another key");
  }
  const std::uint8_t* signature_bytes = sig->data() + 10;
  int verified;
  // The algorithm bytes decide what was signed: "ED" means the 64-byte hash of the data, "Ed" the
  // data itself.
  if (prehashed) {
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof(digest), reinterpret_cast<const std::uint8_t*>(data.data()),
                       data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature_bytes, digest, sizeof(digest), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature_bytes,
                                           reinterpret_cast<const std::uint8_t*>(data.data()),
                                           data.size(), key.key.data());
  }
  if (verified != 0) return fail("the update's signature does not verify");
  std::string trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  // The global signature covers the first signature's 64 bytes followed by the comment without its
  // prefix, which ties the comment to this signature. A comment of "v2" makes 66 bytes.
  std::vector<std::uint8_t> signed_comment(signature_bytes, signature_bytes + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("the update signature's trusted comment does not verify");
  }
  return {};
}

}  // namespace velmora::fw::plugins
