#include "framework/assets.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "framework/scripts.hpp"

namespace velmora::fw {
namespace {

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self' 'unsafe-inline'";

struct Table {
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<AssetRecord> records;
  AssetProvider provider() const {
    return AssetProvider(AssetTable{records}, {"'sha256-A'", "'sha256-B'"});
  }
};

// Records must be sorted by key, as the generator writes them.
Table make_table(std::vector<std::pair<std::string_view, std::string_view>> files) {
  Table table;
  std::sort(files.begin(), files.end());
  table.blobs.reserve(files.size());
  for (const auto& [key, content] : files) {
    if (content == "<damaged>") {
      table.blobs.push_back({0x1b, 0xff, 0x00, 0x42, 0x17});
    } else {
      table.blobs.push_back(brotli_encode(content));
    }
    table.records.push_back({key, table.blobs.back()});
  }
  return table;
}

TEST(ServeAsset, PathsFallBackToTheirPagesAndThenToTheIndex) {
  auto table = make_table({{"/index.html", "<html>index</html>"},
                           {"/about.html", "<html>about</html>"},
                           {"/docs/index.html", "<html>docs</html>"},
                           {"/assets/app.js", "console.log(1)"},
                           {"/assets/broken.js", "<damaged>"}});
  auto assets = table.provider();
  struct Case {
    std::string_view path;
    std::string_view body;
    std::string_view type;
  };
  for (const Case& c : std::vector<Case>{
           {"/", "<html>index</html>", "text/html"},
           {"", "<html>index</html>", "text/html"},
           {"/loading", "<html>index</html>", "text/html"},
           {"/loading/", "<html>index</html>", "text/html"},
           {"/no/such/place", "<html>index</html>", "text/html"},
           {"/about", "<html>about</html>", "text/html"},
           {"/docs/", "<html>docs</html>", "text/html"},
           {"/assets/app.js", "console.log(1)", "text/javascript"},
           {"/%61ssets/app.js", "console.log(1)", "text/javascript"},
           {"/assets/app.js?v=2", "console.log(1)", "text/javascript"},
           {"/assets/broken.js", "<html>index</html>", "text/html"},
           {"/ASSETS/app.js", "<html>index</html>", "text/html"},
       }) {
    auto answer = serve_asset(assets, std::string(kPolicy), c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
    EXPECT_EQ(answer.mime_type, c.type) << c.path;
    // The policy goes with HTML only, with the script hashes in script-src.
    if (c.type == "text/html") {
      ASSERT_TRUE(answer.content_security_policy) << c.path;
      EXPECT_EQ(*answer.content_security_policy,
                "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-A' 'sha256-B'");
    } else {
      EXPECT_FALSE(answer.content_security_policy) << c.path;
    }
  }
}

TEST(ServeAsset, WithoutAnIndexTheAnswerIsAnError) {
  auto table = make_table({{"/assets/app.js", "x"}});
  auto answer = serve_asset(table.provider(), std::string(kPolicy), "/missing");
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find("/missing"), std::string::npos);
}

TEST(ServeAsset, InvalidUtf8EscapesBecomeReplacementCharacters) {
  auto table = make_table({{"/index.html", "i"}, {"/a\xEF\xBF\xBD.js", "replaced"}});
  auto answer = serve_asset(table.provider(), std::nullopt, "/a%FF.js");
  EXPECT_EQ(answer.body, "replaced");
}

TEST(PolicyWithHashes, AddsSelfAndADirectiveWhenMissing) {
  EXPECT_EQ(policy_with_hashes("script-src 'unsafe-inline'; img-src data:", {"'sha256-X'"}),
            "script-src 'unsafe-inline' 'self' 'sha256-X'; img-src data:");
  EXPECT_EQ(policy_with_hashes("default-src 'self'", {"'sha256-X'"}),
            "default-src 'self'; script-src 'self' 'sha256-X'");
}

TEST(CspHashSource, IsTheBase64OfTheSha256Digest) {
  // printf 'alert(1)' | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(csp_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
  EXPECT_EQ(csp_hash_source("").size(), 53u);
}

// The table generated from the interface's build: every record decodes; the page document
// carries our policy with the hashes of the scripts the framework injects.
TEST(EmbeddedAssets, EveryRecordDecodesAndTheIndexCarriesThePolicy) {
  auto assets = config::make_asset_provider(config::embedded_asset_table());
  if (assets->size() == 0) GTEST_SKIP() << "built without dist/";
  std::size_t scripts = 0;
  assets->iterate([&](std::string_view key, std::span<const std::uint8_t>) {
    EXPECT_TRUE(assets->get(key)) << key;
    if (key.ends_with(".js")) {
      ++scripts;
      auto answer = serve_asset(*assets, std::string(config::kContentSecurityPolicy), key);
      EXPECT_EQ(answer.mime_type, "text/javascript") << key;
      EXPECT_FALSE(answer.content_security_policy) << key;
    }
  });
  EXPECT_GT(scripts, 0u);
  auto index = serve_asset(*assets, std::string(config::kContentSecurityPolicy), "/");
  EXPECT_EQ(index.mime_type, "text/html");
  ASSERT_TRUE(index.content_security_policy);
  for (const auto& hash : assets->hashes("/index.html")) {
    EXPECT_NE(index.content_security_policy->find(hash), std::string::npos) << hash;
  }
  // The bridge, two window labels, the title-bar flag, the thirteen global interface scripts,
  // the link and title-bar scripts and the main window's initialisation script.
  EXPECT_EQ(assets->hashes("/index.html").size(), 20u);
  for (auto script : plugin_api_scripts()) {
    EXPECT_NE(index.content_security_policy->find(csp_hash_source(script)), std::string::npos);
  }
  // The document itself has no inline script, which the hashes would block.
  EXPECT_EQ(index.body.find("<script>"), std::string::npos);
}

// Only what the page can load is embedded: the source maps beside the scripts stay out of
// release builds, where they would make most of the program's size and expose the sources.
TEST(EmbeddedAssets, HoldNoSourceMapsUnlessTheBuildAsksForThem) {
  auto assets = config::make_asset_provider(config::embedded_asset_table());
  if (assets->size() == 0) GTEST_SKIP() << "built without dist/";
  std::size_t maps = 0;
  std::size_t scripts = 0;
  assets->iterate([&](std::string_view key, std::span<const std::uint8_t>) {
    if (key.ends_with(".map")) ++maps;
    if (key.ends_with(".js")) ++scripts;
  });
  EXPECT_GT(scripts, 0u);
  if (VELMORA_EMBEDS_SOURCE_MAPS) {
    EXPECT_GT(maps, 0u);
  } else {
    EXPECT_EQ(maps, 0u);
  }
}

}  // namespace
}  // namespace velmora::fw
