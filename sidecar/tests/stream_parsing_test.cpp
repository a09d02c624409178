// The provider event-stream reader, fed the way networks deliver: in arbitrary pieces.
#include <gtest/gtest.h>

#include "providers/chat.hpp"

namespace sidecar::providers {
namespace {

// Feeds one splitter `piece` bytes at a time, the last piece possibly shorter, and gathers what
// comes out in order. Because the splitter lives across the calls, whatever it carries from one
// piece to the next is part of the test. `piece` has to be at least 1, or the loop would not
// advance.
std::vector<SseSplitter::Event> feed_in_pieces(const std::string& stream, std::size_t piece) {
  SseSplitter splitter;
  std::vector<SseSplitter::Event> events;
  for (std::size_t i = 0; i < stream.size(); i += piece) {
    for (auto& event : splitter.feed(stream.substr(i, piece))) events.push_back(std::move(event));
  }
  return events;
}

TEST(SseSplitter, EventsSurviveAnySplitAndLineEnding) {
  // Piece size 1 puts the two bytes of "\r\n" in separate feeds. They must still count as one line
  // end: otherwise "event: delta\r" followed by "\n" would look like a blank line and end the
  // event early.
  for (const char* newline : {"\n", "\r\n", "\r"}) {
    std::string nl = newline;
    // Four blocks end in a blank line but three events are expected, since "id: 7" carries no
    // data. The lone "\r" form also ends the stream on a CR, so the last event has to come out
    // without waiting for a possible "\n".
    std::string stream = ": comment" + nl + "event: delta" + nl + "data: {\"a\":" + nl +
                         "data: 1}" + nl + nl + "data:no-space" + nl + nl + "id: 7" + nl + nl +
                         "data: last" + nl + nl;
    for (std::size_t piece : {1u, 2u, 5u, 1000u}) {
      auto events = feed_in_pieces(stream, piece);
      ASSERT_EQ(events.size(), 3u) << "piece " << piece;
      EXPECT_EQ(events[0].name, "delta");
      // Two data lines are joined by a newline, hence the "\n" inside the JSON.
      EXPECT_EQ(events[0].data, "{\"a\":\n1}");
      // A block without an event line gets the default name.
      EXPECT_EQ(events[1].name, "message");
      EXPECT_EQ(events[1].data, "no-space");
      EXPECT_EQ(events[2].data, "last");
    }
  }
}

TEST(SseSplitter, UnfinishedEventIsHeldBack) {
  SseSplitter splitter;
  EXPECT_TRUE(splitter.feed("data: half").empty());
  // The first newline ends the data line; the second makes the blank line that ends the event.
  EXPECT_TRUE(splitter.feed("\n").empty());
  auto events = splitter.feed("\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "half");
}

TEST(ProviderErrors, MessageComesFromTheBodyWhenItHasOne) {
  struct Case {
    long status;
    const char* body;
    const char* message;
  };
  // The bodies cover a nested error.message, the same beside an outer "type", an error that is a
  // plain string, text that is not JSON (its final newline is dropped), and no body, where the
  // colon goes too.
  for (
      const auto& [status, body, message] :
      {Case{401, R"({"error":{"message":"bad key","type":"auth"}})",
            "the provider answered HTTP 401: bad key"},
       Case{
           400,
           R"({"type":"error","error":{"type":"invalid_request_error","message":"model: unknown"}})",
           "the provider answered HTTP 400: model: unknown"},
       Case{404, R"({"error":"model not found"})",
            "the provider answered HTTP 404: model not found"},
       Case{502, "Bad gateway\n", "the provider answered HTTP 502: Bad gateway"},
       Case{500, "", "the provider answered HTTP 500"}}) {
    EXPECT_EQ(provider_error_message(status, body), message);
  }
}

// A reply's tokens and cost are the sums over its model turns.
TEST(Decoders, UsageIsSummedOverTurns) {
  // Input is 3 + 5 + 7 = 15 and output 2 + 4 = 6: a turn that lacks a count adds nothing. Counts
  // that no turn gave are still written as 0 in the JSON, unlike the cost, which stays empty.
  Usage reply;
  reply += Usage{3, 2, std::nullopt, 1, std::nullopt, 0.004};
  reply += Usage{5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  reply += Usage{7, 4, std::nullopt, std::nullopt, std::nullopt, 0.001};
  EXPECT_EQ(reply.tokens_json(), json({{"input", 15},
                                       {"output", 6},
                                       {"reasoning", 0},
                                       {"cache", {{"read", 1}, {"write", 0}}}}));
  ASSERT_TRUE(reply.cost);
  EXPECT_DOUBLE_EQ(*reply.cost, 0.005);
  Usage free_turns;
  free_turns += Usage{1, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_FALSE(free_turns.cost) << "no cost is reported as none, not as 0";
}

TEST(Decoders, InStreamErrorsAndUsage) {
  std::string text;
  auto openai = make_decoder(Protocol::OpenAiChat);
  // A null usage has to be accepted here; the real counts follow in an event whose choices are
  // empty.
  openai->on_event({"message", R"({"choices":[{"delta":{"content":"a"}}],"usage":null})"}, text);
  openai->on_event(
      {"message",
       R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2,"prompt_tokens_details":{"cached_tokens":1},"cost":0.004}})"},
      text);
  openai->on_event({"message", R"({"error":{"message":"overloaded"}})"}, text);
  // The end marker is not JSON, so the decoder must recognise it before parsing. The error
  // reported just before it has to survive.
  openai->on_event({"message", "[DONE]"}, text);
  EXPECT_EQ(text, "a");
  EXPECT_EQ(openai->usage.input, 3);
  EXPECT_EQ(openai->usage.cache_read, 1);
  // This cost is read from one event and not summed, so exact equality holds. An empty optional
  // equals no number, so the check also proves that the cost was set.
  EXPECT_EQ(openai->usage.cost, 0.004);
  EXPECT_EQ(openai->error, "overloaded");
  EXPECT_TRUE(openai->finished);

  auto anthropic = make_decoder(Protocol::AnthropicMessages);
  // `text` still holds "a" from the first decoder; appended thinking would make it "ahm".
  anthropic->on_event(
      {"content_block_delta",
       R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hm"}})"},
      text);
  anthropic->on_event(
      {"error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"},
      text);
  EXPECT_EQ(text, "a") << "thinking is not part of the reply";
  EXPECT_EQ(anthropic->error, "Overloaded");
}

}  // namespace
}  // namespace sidecar::providers
