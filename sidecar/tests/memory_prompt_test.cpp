// The knowledge memory's part of every request: a large memory is cut to the entries that
// matter most within a few kB, says how many it left out, and never crowds out the
// conversation's earlier turns.
#include "support/agent_fixture.hpp"

namespace sidecar::testing {
namespace {

// The size in bytes that the memory is expected to keep to, give or take the allowance in the
// checks below.
constexpr std::size_t kMemoryShare = 4096;

// Relies on the OpenAI form of request, where the system prompt is the first message.
std::string system_text(const SeenRequest& request) {
  return request.body_json()["messages"][0]["content"].get<std::string>();
}

TEST_F(Agent, ALargeMemoryIsCappedAndTheEarlierTurnsStayInTheRequest) {
  connect(kOpenAi);
  // One reply for each of the two runs, used in order.
  provider_.script({streamed(openai_stream({"Noted."})), streamed(openai_stream({"Plum."}))});
  std::string id = project_session();
  run(id, body(kOpenAi, "The secret word is plum."));

  const char* types[] = {"decision", "preference", "workflow", "error", "todo"};
  for (int i = 0; i < 500; ++i) {
    std::string text = "Entry " + std::to_string(i) +
                       ": keep the build reproducible, pin the toolchain and check the lock file";
    ASSERT_EQ(api().post("/knowledge/remember", {{"text", text}, {"type", types[i % 5]}}).status,
              200);
  }
  // Seen three times, the oldest entry matters more than any newer one.
  for (int i = 0; i < 2; ++i) {
    // The same text again counts as another sighting, not as a new entry: entry 0 reaches 1 + 2 =
    // 3 and the total stays at 500.
    ASSERT_EQ(api()
                  .post("/knowledge/remember",
                        {{"text",
                          "Entry 0: keep the build reproducible, pin the toolchain and check the "
                          "lock file"}})
                  .status,
              200);
  }
  run(id, body(kOpenAi, "What is the secret word?"));
  // The last request is that of the second run, made after the memory was filled.
  auto request = provider_.requests().back();
  std::string system = system_text(request);
  EXPECT_EQ(system, api().get("/knowledge/system-prompt").body_json()["content"]);
  std::size_t memory_at = system.find("What you know about this user");
  ASSERT_NE(memory_at, std::string::npos) << system;
  std::string memory = system.substr(memory_at);
  // The 200 bytes allow for text around the entries, so the size must lie from 2049 to 4296. The
  // lower bound catches a cut that drops far too much.
  EXPECT_LE(memory.size(), kMemoryShare + 200) << "the memory's part is capped";
  EXPECT_GT(memory.size(), kMemoryShare / 2) << "and still uses its share";
  EXPECT_NE(memory.find("- Entry 0: keep"), std::string::npos) << "the most seen entry is in";
  EXPECT_NE(memory.find("- Entry 499: keep"), std::string::npos) << "the newest entries are in";
  EXPECT_EQ(memory.find("- Entry 1: keep"), std::string::npos) << "the oldest seen once are out";
  std::size_t lines = 0;
  // Counts the entries kept by their list marks at line starts. With 40 kept, the note must say
  // 460 were left out.
  for (std::size_t at = memory.find("\n- "); at != std::string::npos;
       at = memory.find("\n- ", at + 1))
    ++lines;
  EXPECT_NE(memory.find("(" + std::to_string(500 - lines) + " entries seen less often left out"),
            std::string::npos)
      << memory;

  // The whole message list is searched, since the earlier turn's position in it does not matter.
  std::string conversation = request.body_json()["messages"].dump();
  EXPECT_NE(conversation.find("The secret word is plum."), std::string::npos)
      << "the earlier turn is still sent";
}

}  // namespace
}  // namespace sidecar::testing
