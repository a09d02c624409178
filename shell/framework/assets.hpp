// The embedded web assets: a static table of Brotli-compressed files generated from the
// interface's build, served to the pages of our own scheme with the content security policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace velmora::fw {

struct AssetRecord {
  std::string_view key;  // "/index.html", "/assets/index-<hash>.js"...
  std::span<const std::uint8_t> compressed;
};

// Records sorted by key, as the generator writes them; referenced where they lie.
struct AssetTable {
  std::span<const AssetRecord> records;
};

// Decodes a whole Brotli stream; fails when it is damaged or truncated.
Result<std::string> brotli_decode(std::span<const std::uint8_t> compressed);
std::vector<std::uint8_t> brotli_encode(std::string_view data, int quality = 9);

class AssetProvider {
 public:
  explicit AssetProvider(AssetTable table, std::vector<std::string> global_hashes = {},
                         std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes =
                             {{"/index.html", {}}});

  // The decoded bytes of the record with exactly this key; nothing when there is none or its
  // stream does not decode. Decoded anew on every call.
  std::optional<std::string> get(std::string_view key) const;
  void iterate(const std::function<void(std::string_view key,
                                        std::span<const std::uint8_t> stored)>& visit) const;
  // The global script hashes, then the page's own.
  std::vector<std::string> hashes(std::string_view html_key) const;
  std::size_t size() const { return table_.records.size(); }

 private:
  AssetTable table_;
  std::vector<std::string> global_hashes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes_;
};

// "'sha256-<base64 of the digest>'": a CSP hash source for an inline script.
std::string csp_hash_source(std::string_view script);

struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::optional<std::string> content_security_policy;
  std::string body;
};

// Answers one request path of the page's origin: fallbacks, type, policy with hashes.
AssetResponse serve_asset(const AssetProvider& assets, const std::optional<std::string>& policy,
                          std::string_view request_path);

// The policy with `hash_sources` (and 'self' when missing) added to its script-src directive.
std::string policy_with_hashes(std::string_view policy,
                               const std::vector<std::string>& hash_sources);

}  // namespace velmora::fw
