#include "credentials/claude_import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace velmora::credentials {
namespace {

using nlohmann::json;
using velmora::testing::TempDir;

constexpr std::string_view kNothingFound =
    "No Claude credentials found. Checked ~/.velmora/claude_credentials.json, "
    "~/.local/share/velmora/auth.json, ~/.local/share/harnwell/auth.json, "
    "~/.claude/.credentials.json, and ~/.config/claude/claude_credentials.json";

class CredentialSearch : public ::testing::Test {
 protected:
  TempDir profile;
  std::vector<std::string> paths = credential_candidates(profile.path().string());

  // Candidate `n` (1 to 5) with `content`.
  std::string put(int n, const std::string& content) {
    const std::string& path = paths.at(n - 1);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    velmora::testing::write_file(path, content);
    return path;
  }
  fw::Result<ClaudeImportResult> search() {
    return import_claude_credentials(profile.path().string());
  }
  std::string error() {
    auto found = search();
    return found ? "(found " + found->source + ")" : found.error().message;
  }
};

TEST_F(CredentialSearch, CandidatesInOrder) {
  std::string p = profile.path().string();
  EXPECT_EQ(paths, (std::vector<std::string>{
                       p + "/.velmora/claude_credentials.json",
                       p + "/.local/share/velmora/auth.json",
                       p + "/.local/share/harnwell/auth.json",
                       p + "/.claude/.credentials.json",
                       p + "/.config/claude/claude_credentials.json",
                   }));
}

TEST_F(CredentialSearch, NothingPresentGivesTheFinalMessage) {
  EXPECT_EQ(error(), kNothingFound);
  EXPECT_EQ(import_claude_credentials(std::nullopt).error().message,
            "Could not determine home directory");
}

TEST_F(CredentialSearch, ParseFailuresArePassedOverButRemembered) {
  std::string first = put(1, "{\"accessToken\": \"sk-ant-secret-value");
  put(4, R"({"claudeAiOauth": {"accessToken": "a", "refreshToken": "r"}, "token": "t"})");
  auto found = search();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->source, paths[3]);

  std::filesystem::remove(paths[3]);
  put(2, R"({"note": "no token here"})");
  std::string message = error();
  EXPECT_TRUE(message.starts_with("Failed to parse " + first + " as JSON: parse error at line 1"))
      << message;
  // The reader's text never quotes the file, so no token fragment reaches the page.
  EXPECT_EQ(message.find("sk-ant"), std::string::npos) << message;
}

TEST_F(CredentialSearch, FirstEmptyCandidateIsReportedWhenNothingElseIs) {
  put(2, "[]");
  put(5, R"({"other": 1})");
  EXPECT_EQ(error(), "No Claude credentials found in " + paths[1]);
}

TEST_F(CredentialSearch, UnreadableCandidateEndsTheSearch) {
  put(2, R"({"note": 1})");
  std::filesystem::create_directories(paths[2]);  // a folder where the file should be
  put(4, R"({"token": "t"})");
  EXPECT_EQ(error(), "Failed to read " + paths[2] + ": Is a directory");

  std::filesystem::remove(paths[2]);
  put(3, "{\"token\": \"\xFF\"}");
  EXPECT_EQ(error(), "Failed to read " + paths[2] + ": stream did not contain valid UTF-8");

  // A named pipe in a file's place is refused at once, not waited on.
  std::filesystem::remove(paths[2]);
  ASSERT_EQ(::mkfifo(paths[2].c_str(), 0600), 0);
  EXPECT_EQ(error(), "Failed to read " + paths[2] + ": not a regular file");
}

TEST_F(CredentialSearch, ByteOrderMarkIsNoJson) {
  std::string first = put(1, "\xEF\xBB\xBF{\"token\": \"t\"}");
  EXPECT_TRUE(error().starts_with("Failed to parse " + first + " as JSON: "));
  put(5, R"({"token": "t"})");
  EXPECT_EQ(search().value().source, paths[4]);
}

TEST_F(CredentialSearch, NestingDepthIsLimited) {
  put(1, std::string(127, '[') + "{\"token\": 1}" + std::string(127, ']'));
  EXPECT_TRUE(error().starts_with("Failed to parse")) << error();
  put(1, std::string(126, '[') + "{\"token\": 1}" + std::string(126, ']'));
  EXPECT_EQ(search().value().source, paths[0]);
}

TEST_F(CredentialSearch, SummaryOfAFileWithTimes) {
  std::string path =
      put(2, R"({"anthropic": {"type": "oauth", "refresh": "r", "expires": 1700000000000}})");
  timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(serialize_claude_import_result(search().value()),
            R"({"source":")" + path +
                R"(","provider":"anthropic","format":"velmora_auth","hasAccessToken":false,)"
                R"("hasRefreshToken":true,"expiresAt":"1700000000000","account":null,)"
                R"("tokenFields":["expires","refresh"],"modifiedMs":"1700000000123"})");

  timespec epoch[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), epoch, 0), 0);
  EXPECT_EQ(search().value().modified_ms, "0");
  timespec before[2] = {{-86400, 0}, {-86400, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), before, 0) == 0) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    if (info.st_mtim.tv_sec < 0) {
      EXPECT_EQ(search().value().modified_ms, std::nullopt);
    }
  }
}

TEST_F(CredentialSearch, SourceShowsInvalidPathBytesAsReplacement) {
  TempDir parent;
  auto odd = parent / "home\xFF";
  std::filesystem::create_directories(odd / ".claude");
  velmora::testing::write_file(odd / ".claude" / ".credentials.json", R"({"token": 1})");
  auto found = import_claude_credentials(odd.string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, parent.path().string() + "/home\xEF\xBF\xBD/.claude/.credentials.json");
}

std::optional<ClaudeImportResult> classify(const std::string& path, const std::string& text) {
  return parse_credential_file(path, json::parse(text));
}

TEST(CredentialClassification, ProviderObjectAndFlags) {
  struct Case {
    std::string text;
    bool found;
    bool access = false;
    bool refresh = false;
  };
  const Case cases[] = {
      {R"({"anthropic": null, "claude": {"access_token": "a"}})", false},
      {R"({"claude": {"refresh_token": "r"}, "credentials": {"access": "a"}})", true, false, true},
      {R"([{"note": 1}, {"oauth_refresh_token": "r"}])", true, false, true},
      {R"({"ACCESS_Token": "a"})", true, true, false},
      {R"({"accessToken": "a", "refreshToken": "r"})", false},
      {R"({"access": null})", true, true, false},
      {R"({"deep": [{"x": {"Refresh": {}}}]})", true, false, true},
      {R"("token")", false},
  };
  for (const auto& c : cases) {
    auto summary = classify("/h/.claude/.credentials.json", c.text);
    ASSERT_EQ(summary.has_value(), c.found) << c.text;
    if (!summary) continue;
    EXPECT_EQ(summary->has_access_token, c.access) << c.text;
    EXPECT_EQ(summary->has_refresh_token, c.refresh) << c.text;
    EXPECT_EQ(summary->provider, "anthropic");
    EXPECT_FALSE(summary->token_fields.empty()) << c.text;
  }
}

TEST(CredentialClassification, ValuesAreFoundDepthFirstInKeyOrder) {
  struct Case {
    std::string text;
    std::optional<std::string> expires;
    std::optional<std::string> account;
  };
  const Case cases[] = {
      {R"({"token": 1, "expires": 1700000000000, "email": "e@x"})", "1700000000000", "e@x"},
      {R"({"token": 1, "expires_at": true, "account": "a@x", "email": "e@x"})", "true", "a@x"},
      {R"({"token": 1, "expires": {"at": "inner"}, "expiry": -2.5})", "-2.5", std::nullopt},
      {R"({"token": 1, "a": {"expires_at": "nested"}, "expires": "top"})", "nested", std::nullopt},
      {R"({"token": 1, "login": null, "z": [{"USERNAME": "u"}]})", std::nullopt, "u"},
  };
  for (const auto& c : cases) {
    auto summary = classify("/h/x.json", c.text).value();
    EXPECT_EQ(summary.expires_at, c.expires) << c.text;
    EXPECT_EQ(summary.account, c.account) << c.text;
  }
}

TEST(CredentialClassification, TokenFieldsSortedWithoutRepeats) {
  auto summary = classify("/h/x.json",
                          R"({"token": 1, "Token": 2, "nested": {"token": 3, "idToken": 4},
                              "expires": 0, "EXPIRES_AT": 0, "refresh": 0, "tokens": []})")
                     .value();
  // "EXPIRES_AT" names an expiry, not a token field.
  EXPECT_EQ(summary.token_fields, (std::vector<std::string>{"Token", "expires", "idToken",
                                                            "refresh", "token", "tokens"}));
}

TEST(CredentialClassification, FormatByPathThenContent) {
  struct Case {
    std::string path;
    std::string text;
    std::string format;
  };
  const Case cases[] = {
      {"/h/.local/share/velmora/auth.json", R"({"anthropic": {"token": 1}})", "velmora_auth"},
      {"C:\\Users\\a\\.local\\share\\harnwell\\auth.json", R"({"anthropic": {"token": 1}})",
       "harnwell_auth"},
      {"/h/.velmora/claude_credentials.json", R"({"anthropic": {"token": 1}})", "provider_auth"},
      {"/h/.claude/.credentials.json", R"({"claude": {"token": 1}})", "claude_credentials"},
      {"/h/.local/share/Velmora/auth.json", R"({"token": 1})", "claude_credentials"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.path, c.text).value().format, c.format);
}

TEST(ClaudeImportRecord, JsonFormAndBindingType) {
  ClaudeImportResult record{"C:\\Users\\J\xC3\xB6rg\\.claude\\\x1f\"x\".json",
                            "anthropic",
                            "claude_credentials",
                            false,
                            true,
                            std::nullopt,
                            std::nullopt,
                            {},
                            std::nullopt};
  EXPECT_EQ(serialize_claude_import_result(record),
            R"({"source":"C:\\Users\\J)"
            "\xC3\xB6"
            R"(rg\\.claude\\\u001f\"x\".json","provider":"anthropic",)"
            R"("format":"claude_credentials","hasAccessToken":false,"hasRefreshToken":true,)"
            R"("expiresAt":null,"account":null,"tokenFields":[],"modifiedMs":null})");
  EXPECT_EQ(render_typescript(describe_claude_import_result()),
            "export type ClaudeImportResult = { source: string; provider: string; format: string; "
            "hasAccessToken: boolean; hasRefreshToken: boolean; expiresAt: string | null; "
            "account: string | null; tokenFields: string[]; modifiedMs: string | null; };");
}

}  // namespace
}  // namespace velmora::credentials
