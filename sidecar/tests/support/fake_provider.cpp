/*
 * Serves scripted HTTP replies from a loopback port with blocking sockets: one thread accepts, and
 * each connection gets a thread of its own that reads requests in a loop. A request is recorded
 * first, then takes its reply, and waiters are woken before that reply is written. One mutex
 * guards the queue, the records and the lists the threads share, with a condition variable for the
 * wait methods. The free functions below build the event strings of two streaming protocols, ready
 * to be used as a reply's chunks.
 */
#include "support/fake_provider.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>

namespace sidecar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using json = nlohmann::json;

// 64u << 20 is 67,108,864 bytes, or 64 MiB. Beast's own default for a request body is 1 MB, and a
// longer one would end the read with an error before anything is recorded.
constexpr std::size_t kBodyLimit = 64u << 20;

// The io_context is never run, since each call on the sockets blocks. The accept thread and the
// connection threads hold plain pointers to this object, so the destructor of FakeProvider joins
// them all before it goes away.
struct FakeProvider::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex mutex;
  std::condition_variable changed;
  FakeReply reply;
  // Shared by all connections: whichever request is recorded next takes the front reply, whatever
  // connection it came on.
  std::deque<FakeReply> scripted;
  std::vector<SeenRequest> seen;
  int stalled_gone = 0;
  bool stopping = false;
  // Kept here as well as in the serving threads, so that the destructor can shut down a socket on
  // which a thread is blocked. A socket stays in the list after its thread has returned.
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> connections;

  // Runs on the accept thread until accept fails or the fake is stopping. The check of stopping
  // and the two appends share one lock: a socket is either listed before the destructor walks the
  // list, or never served.
  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      if (ec) return;
      std::lock_guard lock(mutex);
      if (stopping) return;
      sockets.push_back(socket);
      connections.emplace_back([this, socket] { serve(*socket); });
    }
  }

  // Answers the requests of one connection in turn, until a read or write fails or a stalled reply
  // ends.
  void serve(tcp::socket& socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Lives across requests, because a read may take in bytes of the next request, which must
    // still be there for the next turn.
    beast::flat_buffer buffer;
    for (;;) {
      // A prompt larger than the context budget is sent whole: take what a prompt may be.
      bhttp::request_parser<bhttp::string_body> parser;
      // The parser is made anew for each message, so its limit has to be set each time.
      parser.body_limit(kBodyLimit);
      beast::error_code ec;
      bhttp::read(socket, buffer, parser, ec);
      // The normal way out: the client closed its side, or the destructor shut the socket down.
      if (ec) return;
      auto request = parser.release();
      FakeReply script;
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        SeenRequest record{std::string(request.method_string()),
                           std::string(request.target()),
                           {},
                           request.body(),
                           std::chrono::steady_clock::now(),
                           {}};
        for (const auto& field : request) {
          std::string name(field.name_string());
          // Lower case lets a test look a header up however the client wrote it. Where a header is
          // repeated, the last value stays.
          std::transform(name.begin(), name.end(), name.begin(),
                         [](unsigned char c) { return std::tolower(c); });
          record.headers[name] = std::string(field.value());
        }
        // An index and not a reference: other connections append to seen while this reply is being
        // written, which may move its elements.
        index = seen.size();
        seen.push_back(std::move(record));
        // The standing reply is copied because later requests need it again; a scripted one is
        // moved out and used once.
        if (scripted.empty()) {
          script = reply;
        } else {
          script = std::move(scripted.front());
          scripted.pop_front();
        }
      }
      // Takes the mutex itself, so it must be called outside the block above. It runs only after
      // the last write succeeded; a reply that broke off or stalled leaves the time at its
      // default.
      auto answered = [&] {
        std::lock_guard lock(mutex);
        seen[index].answered = std::chrono::steady_clock::now();
      };
      // Wakes wait_requests before the reply is sent, so a test can see a request whose answer is
      // still under way.
      changed.notify_all();
      // Any other status is sent as one plain body with a Content-Length: the chunks are joined,
      // and gap and stall have no effect.
      if (script.status != 200) {
        bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(script.status), 11};
        res.set(bhttp::field::content_type, script.content_type);
        for (const auto& chunk : script.chunks) res.body() += chunk;
        res.prepare_payload();
        bhttp::write(socket, res, ec);
        if (ec) return;
        answered();
        // The connection stays open, and the client may send its next request on it.
        continue;
      }
      bhttp::response<bhttp::empty_body> res{bhttp::status::ok, 11};
      res.set(bhttp::field::content_type, script.content_type);
      // Only the header goes out through the serializer. The chunks are written by hand below,
      // which is what allows pauses between them.
      res.chunked(true);
      bhttp::response_serializer<bhttp::empty_body> serializer{res};
      bhttp::write_header(socket, serializer, ec);
      for (std::size_t i = 0; i < script.chunks.size() && !ec; ++i) {
        // Three chunks with a gap of 50 ms give two pauses, about 100 ms in all. The pause is not
        // cut short by the destructor, which waits for it when it joins the thread.
        if (i > 0 && script.gap.count() > 0) std::this_thread::sleep_for(script.gap);
        asio::write(socket, bhttp::make_chunk(asio::buffer(script.chunks[i])), ec);
      }
      if (ec) return;
      if (script.stall) {
        // Hold the connection until the client closes it (or the fake stops).
        char byte;
        // Blocks while the client stays silent, and returns once it closes or the destructor shuts
        // the socket down. The closing chunk is never sent, so the client sees an unfinished body.
        socket.read_some(asio::buffer(&byte, 1), ec);
        std::lock_guard lock(mutex);
        // The destructor's shutdown ends the read too, and must not count as a client that left.
        if (!stopping) ++stalled_gone;
        changed.notify_all();
        return;
      }
      // The zero-length chunk ends the body; without it the client would go on waiting for more.
      asio::write(socket, bhttp::make_chunk_last(), ec);
      if (ec) return;
      answered();
    }
  }
};

// Port 0 lets the system pick a free one, which is read back after the bind. The socket listens
// before the thread starts, so clients can connect as soon as the constructor returns.
FakeProvider::FakeProvider() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(512);
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// Stops in a fixed order: set the flag and shut down the listed sockets, wake the accept thread
// and join it, then join the connection threads.
FakeProvider::~FakeProvider() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& socket : impl_->sockets) {
      beast::error_code ignored;
      // Shutdown and not close, since a serving thread may be inside a call on this socket. Its
      // blocked read returns and the thread leaves its loop.
      socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  // A connection to ourselves wakes the blocking accept.
  {
    tcp::socket wake(impl_->io);
    beast::error_code ignored;
    // The accept loop takes this connection, finds stopping set and returns without listing it.
    wake.connect(impl_->acceptor.local_endpoint(), ignored);
  }
  // Joined first and without the mutex: afterwards nothing appends to connections, so the next
  // line can walk it unlocked, while the serving threads still need the mutex to finish.
  impl_->accept_thread.join();
  for (auto& thread : impl_->connections) thread.join();
}

// Leaves queued scripted replies in place; they are still used up first.
void FakeProvider::reply_with(FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply = std::move(reply);
}

// Appends, so replies left from an earlier call come before these.
void FakeProvider::script(std::vector<FakeReply> replies) {
  std::lock_guard lock(impl_->mutex);
  for (auto& reply : replies) impl_->scripted.push_back(std::move(reply));
}

std::vector<SeenRequest> FakeProvider::requests() {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t FakeProvider::request_count() {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen.size();
}

// Counts from the construction of the fake, not from this call, and returns at once if enough
// requests are already there. False means the limit ran out.
bool FakeProvider::wait_requests(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->seen.size() >= count; });
}

// The count is never reset, so after the first such client this stays true at once.
bool FakeProvider::wait_stalled_client_gone(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->stalled_gone > 0; });
}

// Each string is one whole server-sent event, and so one HTTP chunk. Two pieces give four strings:
// two deltas, the usage and the end mark.
std::vector<std::string> openai_stream(const std::vector<std::string>& pieces, int prompt_tokens,
                                       int completion_tokens) {
  std::vector<std::string> chunks;
  for (const auto& piece : pieces) {
    json chunk = {
        {"id", "chatcmpl-1"},
        {"object", "chat.completion.chunk"},
        {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}, {"finish_reason", nullptr}}}}};
    chunks.push_back("data: " + chunk.dump() + "\n\n");
  }
  // The usage comes in an event of its own whose choices are empty, so a reader must not take a
  // first choice for granted.
  json last = {
      {"id", "chatcmpl-1"},
      {"choices", json::array()},
      {"usage", {{"prompt_tokens", prompt_tokens}, {"completion_tokens", completion_tokens}}}};
  chunks.push_back("data: " + last.dump() + "\n\n");
  // The end mark is not JSON; a reader has to check for it before it parses.
  chunks.push_back("data: [DONE]\n\n");
  return chunks;
}

// Two pieces give seven events: message start, block start, two deltas, block stop, message delta,
// message stop. The input count travels in the first event and the final output count in the
// message delta, so a reader has to gather usage from both.
std::vector<std::string> anthropic_stream(const std::vector<std::string>& pieces, int input_tokens,
                                          int output_tokens) {
  auto event = [](const std::string& name, const json& data) {
    return "event: " + name + "\ndata: " + data.dump() + "\n\n";
  };
  std::vector<std::string> chunks;
  chunks.push_back(event(
      "message_start",
      {{"type", "message_start"},
       {"message",
        {{"id", "msg_1"}, {"usage", {{"input_tokens", input_tokens}, {"output_tokens", 1}}}}}}));
  chunks.push_back(
      event("content_block_start", {{"type", "content_block_start"},
                                    {"index", 0},
                                    {"content_block", {{"type", "text"}, {"text", ""}}}}));
  for (const auto& piece : pieces) {
    chunks.push_back(
        event("content_block_delta", {{"type", "content_block_delta"},
                                      {"index", 0},
                                      {"delta", {{"type", "text_delta"}, {"text", piece}}}}));
  }
  chunks.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
  chunks.push_back(event("message_delta", {{"type", "message_delta"},
                                           {"delta", {{"stop_reason", "end_turn"}}},
                                           {"usage", {{"output_tokens", output_tokens}}}}));
  chunks.push_back(event("message_stop", {{"type", "message_stop"}}));
  return chunks;
}

// Optional text, then two events for each call, an event with the finish reason, the usage and the
// end mark. One call without text gives five strings.
std::vector<std::string> openai_tool_stream(const std::vector<ScriptedCall>& calls,
                                            const std::string& text) {
  auto chunk = [](const json& delta, const json& finish) {
    json body = {{"id", "chatcmpl-2"},
                 {"object", "chat.completion.chunk"},
                 {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
    return "data: " + body.dump() + "\n\n";
  };
  std::vector<std::string> chunks;
  if (!text.empty()) chunks.push_back(chunk({{"content", text}}, nullptr));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string arguments = calls[i].input.dump();
    // The arguments {"a":1} are 7 bytes, so half is 3 and the parts are {"a and ":1}. Neither
    // parses alone; a reader must join them first.
    std::size_t half = arguments.size() / 2;
    chunks.push_back(chunk(
        {{"tool_calls",
          {{{"index", i},
            {"id", calls[i].id},
            {"type", "function"},
            {"function", {{"name", calls[i].name}, {"arguments", arguments.substr(0, half)}}}}}}},
        nullptr));
    // The second part carries no id or name: only the index ties it to its call.
    chunks.push_back(chunk(
        {{"tool_calls", {{{"index", i}, {"function", {{"arguments", arguments.substr(half)}}}}}}},
        nullptr));
  }
  chunks.push_back(chunk(json::object(), "tool_calls"));
  json usage = {{"id", "chatcmpl-2"},
                {"choices", json::array()},
                {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 3}}}};
  chunks.push_back("data: " + usage.dump() + "\n\n");
  chunks.push_back("data: [DONE]\n\n");
  return chunks;
}

// Text, if there is any, and each call become a content block with start, deltas and stop. Text
// with one call gives ten events: one to open the message, three for the text, four for the call
// and two to close.
std::vector<std::string> anthropic_tool_stream(const std::vector<ScriptedCall>& calls,
                                               const std::string& text) {
  auto event = [](const std::string& name, const json& data) {
    return "event: " + name + "\ndata: " + data.dump() + "\n\n";
  };
  std::vector<std::string> chunks;
  chunks.push_back(
      event("message_start", {{"type", "message_start"},
                              {"message", {{"id", "msg_2"}, {"usage", {{"input_tokens", 6}}}}}}));
  // Numbers text and tool blocks in one sequence: the first call is block 1 after text, and block
  // 0 without it.
  int index = 0;
  if (!text.empty()) {
    chunks.push_back(
        event("content_block_start", {{"type", "content_block_start"},
                                      {"index", index},
                                      {"content_block", {{"type", "text"}, {"text", ""}}}}));
    chunks.push_back(
        event("content_block_delta", {{"type", "content_block_delta"},
                                      {"index", index},
                                      {"delta", {{"type", "text_delta"}, {"text", text}}}}));
    chunks.push_back(
        event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
    ++index;
  }
  for (const auto& call : calls) {
    std::string arguments = call.input.dump();
    std::size_t half = arguments.size() / 2;
    // The block opens with an empty input; the real arguments follow as two pieces of JSON text to
    // be joined.
    chunks.push_back(event("content_block_start", {{"type", "content_block_start"},
                                                   {"index", index},
                                                   {"content_block",
                                                    {{"type", "tool_use"},
                                                     {"id", call.id},
                                                     {"name", call.name},
                                                     {"input", json::object()}}}}));
    for (const auto& piece : {arguments.substr(0, half), arguments.substr(half)}) {
      chunks.push_back(event("content_block_delta",
                             {{"type", "content_block_delta"},
                              {"index", index},
                              {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}}));
    }
    chunks.push_back(
        event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
    ++index;
  }
  chunks.push_back(event("message_delta", {{"type", "message_delta"},
                                           {"delta", {{"stop_reason", "tool_use"}}},
                                           {"usage", {{"output_tokens", 4}}}}));
  chunks.push_back(event("message_stop", {{"type", "message_stop"}}));
  return chunks;
}

}  // namespace sidecar::testing
