// Connected MCP servers' tools in the agent's tool set: offered to the model under their
// server's name, called through the server, not offered in the reading mode, and gone once the
// server is disconnected.
#include "support/agent_fixture.hpp"
#include "support/fake_mcp_http.hpp"

namespace sidecar::testing {
namespace {

std::vector<std::string> offered(const SeenRequest& request) {
  std::vector<std::string> names;
  for (const auto& tool : request.body_json().value("tools", json::array()))
    names.push_back(tool["function"]["name"]);
  return names;
}

bool offers(const SeenRequest& request, const std::string& name) {
  auto names = offered(request);
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(Agent, ConnectedMcpToolsAreCalledByTheAgentAndLeaveWithTheirServer) {
  FakeMcpHttpServer remote;
  json servers = {
      {"local", {{"type", "stdio"}, {"command", json::array({VELMORA_FAKE_MCP_STDIO})}}},
      {"remote", {{"type", "http"}, {"url", remote.streamable_url()}}}};
  ASSERT_EQ(api().patch("/config", {{"mcp", servers}}).status, 200);
  for (const char* name : {"local", "remote"}) {
    auto connected = api().post(std::string("/mcp/") + name + "/connect", json::object());
    ASSERT_EQ(connected.status, 200) << connected.body;
  }
  connect(kOpenAi);
  provider_.script({streamed(kOpenAi.tools({{"call_1", "mcp_local_echo", {{"text", "grüß dich"}}},
                                            {"call_2", "mcp_remote_shout", {{"text", "leise"}}}},
                                           "")),
                    streamed(kOpenAi.text({"Done."}, 1, 1))});
  std::string id = project_session();
  std::string stream = run(id, body(kOpenAi, "Use the servers."));
  EXPECT_EQ(reply_text(stream), "Done.");

  auto requests = provider_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(offers(requests[requests.size() - 2], "mcp_local_echo"));
  EXPECT_TRUE(offers(requests[requests.size() - 2], "read")) << "the built-in tools stay";
  auto parts = tool_parts(messages(id)[1]);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["tool"], "mcp_local_echo");
  EXPECT_EQ(parts[0]["state"]["status"], "completed");
  EXPECT_EQ(parts[0]["state"]["output"], "grüß dich");
  EXPECT_EQ(parts[1]["state"]["output"], "LEISE");
  EXPECT_NE(requests.back().body.find("LEISE"), std::string::npos)
      << "the result reaches the model";

  // The reading mode leaves them out; a disconnected server's tools are gone.
  provider_.script({streamed(kOpenAi.text({"Read only."}, 1, 1))});
  run(id, body(kOpenAi, "Plan it.", "plan"));
  EXPECT_FALSE(offers(provider_.requests().back(), "mcp_local_echo"));
  ASSERT_EQ(api().post("/mcp/local/disconnect", json::object()).status, 200);
  provider_.script({streamed(kOpenAi.text({"Without."}, 1, 1))});
  run(id, body(kOpenAi, "Again."));
  EXPECT_FALSE(offers(provider_.requests().back(), "mcp_local_echo"));
  EXPECT_TRUE(offers(provider_.requests().back(), "mcp_remote_shout"));
}

}  // namespace
}  // namespace sidecar::testing
