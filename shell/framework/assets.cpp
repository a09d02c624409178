/*
 * Turns a request path into a response from a table of Brotli-compressed records. The path is
 * stripped of its query, percent-decoded and made into a key, which is tried as it stands and then
 * through fallbacks ending at the index page. The provider finds the record by binary search and
 * decompresses it on each request. HTML answers also carry the content security policy, extended
 * with the script hashes registered for the page that was actually found.
 */
#include "assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>

#include "logging/logger.hpp"

namespace velmora::fw {

namespace {

constexpr std::string_view kAssetsTarget = "velmora_framework::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; bytes that are not valid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow the '%'. "%2F" gives 2 * 16 + 15 = 47, which is '/', while a
    // malformed escape such as "%zz" stays in the text unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Validation waits until every escape is decoded, because one character may be spread over
  // several escapes: "%C3%A9" becomes two bytes that only together form a character.
  std::string valid;
  valid.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0xA9 gets 0 and is replaced.
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    bool ok = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
    }
    if (!ok) {
      valid += "\xEF\xBF\xBD";
      // Step over one byte only, so that a valid character after a broken lead survives: 0xC3
      // followed by '(' gives U+FFFD and then '('.
      ++i;
      continue;
    }
    valid.append(bytes, i, length);
    i += length;
  }
  return valid;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The comparison is case-sensitive, and an unknown extension falls through to the generic binary
// type. ".mjs" needs its own test, since it does not end in ".js".
std::string mime_type_of(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".json") || ends_with(key, ".map")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".ico")) return "image/x-icon";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".woff")) return "font/woff";
  if (ends_with(key, ".wasm")) return "application/wasm";
  if (ends_with(key, ".txt")) return "text/plain";
  return "application/octet-stream";
}

}  // namespace

Result<std::string> brotli_decode(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("brotli decoder unavailable");
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[65536];
  // All input is offered at once, so the loop repeats only while the output buffer fills up. A
  // truncated stream ends it with a request for more input, which is not success.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof(buffer);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // The decoder lowers available_out by what it wrote: with 60000 of 65536 bytes still free,
    // 5536 are appended.
    out.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - available_out);
  }
  // Leftover input also counts as failure, so bytes after the end of the stream are not silently
  // ignored.
  bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return fail("brotli stream does not decode");
  return out;
}

std::vector<std::uint8_t> brotli_encode(std::string_view data, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  // Holds the buffer's capacity going in and the compressed length coming out, hence the resize
  // afterwards. A failed compression is reported as an empty vector.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

// Copying the table copies just a span, so the records and their bytes must outlive the provider.
AssetProvider::AssetProvider(
    AssetTable table, std::vector<std::string> global_hashes,
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes)
    : table_(table),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  auto records = table_.records;
  // The binary search depends on the records being in ascending key order; in an unsorted table,
  // existing keys could be missed. It yields the first key not less than the wanted one, so
  // equality is still checked.
  auto found = std::lower_bound(records.begin(), records.end(), key,
                                [](const AssetRecord& r, std::string_view k) { return r.key < k; });
  if (found == records.end() || found->key != key) return std::nullopt;
  auto decoded = brotli_decode(found->compressed);
  if (!decoded) {
    logging::debug(kAssetsTarget, "asset does not decode", {logging::Field::text("key", key)});
    return std::nullopt;
  }
  return std::move(*decoded);
}

void AssetProvider::iterate(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  for (const auto& record : table_.records) visit(record.key, record.compressed);
}

std::vector<std::string> AssetProvider::hashes(std::string_view html_key) const {
  std::vector<std::string> all = global_hashes_;
  for (const auto& [key, own] : page_hashes_) {
    // There is no early exit, so several entries for the same page all contribute their hashes.
    if (key == html_key) all.insert(all.end(), own.begin(), own.end());
  }
  return all;
}

std::string csp_hash_source(std::string_view script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The encoded length includes the terminating zero: a 32-byte digest needs 44 characters plus
  // one. The terminator is what lets the array become a string below.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof(base64), digest, sizeof(digest), sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::string policy_with_hashes(std::string_view policy,
                               const std::vector<std::string>& hash_sources) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // The "<=" admits one last, possibly empty piece after a trailing ';'. Blank pieces are dropped,
  // and start then moves past the end and stops the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string directive(policy.substr(start, end - start));
    auto first = directive.find_first_not_of(' ');
    auto last = directive.find_last_not_of(' ');
    if (first != std::string::npos) directives.push_back(directive.substr(first, last - first + 1));
    start = end + 1;
  }
  bool found = false;
  for (auto& directive : directives) {
    // The space after the name keeps longer names such as "script-src-elem" from matching.
    if (directive != "script-src" && directive.rfind("script-src ", 0) != 0) continue;
    found = true;
    // Padding both sides with spaces makes this a whole-word search that also works at the end of
    // the directive. With one hash H, "script-src x" becomes "script-src x 'self' H".
    if ((" " + directive + " ").find(" 'self' ") == std::string::npos) directive += " 'self'";
    for (const auto& source : hash_sources) directive += " " + source;
  }
  if (!found) {
    std::string directive = "script-src 'self'";
    for (const auto& source : hash_sources) directive += " " + source;
    directives.push_back(directive);
  }
  std::string joined;
  for (const auto& directive : directives) {
    if (!joined.empty()) joined += "; ";
    joined += directive;
  }
  return joined;
}

AssetResponse serve_asset(const AssetProvider& assets, const std::optional<std::string>& policy,
                          std::string_view request_path) {
  std::string_view path = request_path;
  // The query is cut before decoding, so an escaped "%3F" remains part of the file name.
  if (auto query = path.find_first_of("?#"); query != std::string_view::npos) {
    path = path.substr(0, query);
  }
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  std::string key = "/" + decoded;

  std::string found_key = key;
  std::optional<std::string> body = assets.get(key);
  // For "/docs/?x=1" the key is "/docs", followed by "/docs.html", "/docs/index.html" and
  // "/index.html". An unknown path therefore gets the index page, and the 500 below is reached
  // only when that page cannot be read either.
  for (const std::string& fallback :
       {key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (body) break;
    logging::debug(
        kAssetsTarget, "asset not found, trying fallback",
        {logging::Field::text("key", found_key), logging::Field::text("next", fallback)});
    found_key = fallback;
    body = assets.get(fallback);
  }
  if (!body) {
    return {500, "text/plain", std::nullopt, "asset not found: " + key};
  }
  // Type and hashes follow found_key, not the requested key: "/docs" answered by "/docs.html" must
  // be sent as HTML with that page's hashes.
  AssetResponse response{200, mime_type_of(found_key), std::nullopt, std::move(*body)};
  if (ends_with(found_key, ".html") && policy) {
    response.content_security_policy = policy_with_hashes(*policy, assets.hashes(found_key));
  }
  return response;
}

}  // namespace velmora::fw
