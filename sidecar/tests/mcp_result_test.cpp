// What the model reads of an MCP tool's result: nothing a part carries as text is lost.
#include <gtest/gtest.h>

#include "mcp/agent_tools.hpp"

namespace sidecar::testing {
namespace {

using json = nlohmann::json;

TEST(McpResult, EveryPartKeepsWhatTheModelCanRead) {
  // The sizes expected below are of the decoded data, not of the base64 text: 12 characters with
  // one pad give 9 - 1 = 8 bytes, 8 characters with two pads give 6 - 2 = 4, and 4 without a pad
  // give 3.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"type", "text"}, {"text", "plain"}}, "plain"},
      {{{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}},
       "[image image/png, 8 bytes]"},
      {{{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", "UklGRg=="}},
       "[audio audio/wav, 4 bytes]"},
      {{{"type", "resource_link"}, {"uri", "file:///notes.md"}, {"name", "notes"}},
       "[resource link \"notes\": file:///notes.md]"},
      {{{"type", "resource"},
        {"resource", {{"uri", "file:///a.txt"}, {"mimeType", "text/plain"}, {"text", "inside"}}}},
       "[resource file:///a.txt]\ninside"},
      {{{"type", "resource"},
        {"resource",
         {{"uri", "file:///a.bin"}, {"mimeType", "application/zip"}, {"blob", "AAAA"}}}},
       "[resource file:///a.bin] [blob application/zip, 3 bytes]"},
  };
  for (const auto& [part, text] : cases) {
    // The part stands alone in the content array, so no separator can hide in the expected text.
    EXPECT_EQ(mcp::result_text({{"content", json::array({part})}}), text) << part.dump();
  }
  // Cases are picked by position, so reordering the table changes what is joined here. A single
  // newline separates two parts.
  json mixed = {{"content", json::array({cases[0].first, cases[3].first})}};
  EXPECT_EQ(mcp::result_text(mixed), "plain\n[resource link \"notes\": file:///notes.md]");
}

}  // namespace
}  // namespace sidecar::testing
