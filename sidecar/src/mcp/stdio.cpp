// The stdio transport: the server is a program of the sidecar's, started through the process
// module in its own process group with the sidecar's environment less its secrets.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "app/as_tuple.hpp"
#include "app/log.hpp"
#include "mcp/transport.hpp"
#include "process/child.hpp"

namespace sidecar::mcp {
namespace {

using namespace asio::experimental::awaitable_operators;

// 16 << 20 is 16,777,216 bytes. The reason that read_messages() reports spells this out as 16 MiB,
// so the two change together.
constexpr std::size_t kMessageLimit = 16 << 20;
constexpr std::size_t kStderrTail = 2048;
constexpr std::size_t kReasonLines = 5;
// How long an ended server's last words may still be on their way through its stderr pipe (a
// child it left behind may hold the pipe open for good).
constexpr auto kStderrDrain = std::chrono::seconds(1);

// The last lines of what the server wrote to stderr, without blank ones.
std::string last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  std::string out;
  // With 7 lines and a count of 5 this starts at index 2. The comparison comes first because the
  // unsigned subtraction would wrap when there are fewer lines than asked for.
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    if (!out.empty()) out += "\n";
    out += lines[i];
  }
  return out;
}

// Runs one server program and talks to it through its three pipes. start() spawns the child and
// three loops: parsed stdout lines go to deliver_, stderr is kept as a short tail, and the exit
// watcher joins the exit status and that tail into the reason for ended_. The flags and the queue
// have no lock; they rely on the strand. closing_ silences both callbacks once the owner has asked
// for the end.
class StdioTransport final : public Transport, public std::enable_shared_from_this<StdioTransport> {
 public:
  StdioTransport(ServerConfig server, Strand strand)
      : server_(std::move(server)),
        strand_(std::move(strand)),
        exited_signal_(strand_, 1),
        errors_closed_(strand_, 1) {}

  asio::awaitable<void> start(Deliver deliver, Ended ended) override {
    deliver_ = std::move(deliver);
    ended_ = std::move(ended);
    std::vector<std::string> overrides;
    for (const auto& [name, value] : server_.env) overrides.push_back(name + "=" + value);
    process::SpawnOptions options;
    options.argv = server_.command;
    options.env = process::child_environment(overrides);
    options.pipe_stdin = true;
    auto spawned = process::Child::spawn(strand_, options);
    if (auto* error = std::get_if<process::SpawnError>(&spawned)) throw Error(error->message);
    child_ = std::move(std::get<std::unique_ptr<process::Child>>(spawned));
    auto self = shared_from_this();
    asio::co_spawn(strand_, self->read_messages(), asio::detached);
    asio::co_spawn(strand_, self->read_errors(), asio::detached);
    asio::co_spawn(strand_, self->watch_exit(), asio::detached);
    co_return;
  }

  asio::awaitable<void> send(json message) override {
    if (exited_ || closing_) throw Error("the server has ended");
    // One message must be one line. Without indentation dump() writes no line break, and breaks
    // inside texts are escaped, so the appended one is the only one. Invalid UTF-8 is replaced
    // instead of making dump() throw.
    queue_.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    if (writing_) co_return;  // the running writer sends it in turn
    // Two writes on the pipe at once could mix their bytes, so one caller writes and the others
    // only queue. While A waits in async_write, B adds its line and returns at once; A's loop then
    // sends it.
    writing_ = true;
    auto self = shared_from_this();
    while (!queue_.empty()) {
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      auto [ec, written] =
          co_await asio::async_write(child_->stdin_pipe(), asio::buffer(line), kTuple);
      if (ec) {
        writing_ = false;
        queue_.clear();
        throw Error("cannot write to the server: " + ec.message());
      }
    }
    writing_ = false;
  }

  asio::awaitable<void> shutdown() override {
    // Set before the kill, so that the exit this causes is not reported through end() and
    // watch_exit() does not wait for stderr.
    closing_ = true;
    if (!child_) co_return;
    auto self = shared_from_this();
    child_->kill();
    // Waits until watch_exit() has collected the child. The channel holds one signal, so an exit
    // between the test and the receive is not lost.
    if (!exited_) co_await exited_signal_.async_receive(kTuple);
  }

  void kill_now() override {
    closing_ = true;
    if (child_ && !exited_) child_->kill();
  }

 private:
  asio::awaitable<void> read_messages() {
    auto self = shared_from_this();
    std::string buffer;
    for (;;) {
      auto [ec, size] = co_await asio::async_read_until(
          child_->stdout_pipe(), asio::dynamic_buffer(buffer, kMessageLimit), '\n', kTuple);
      // async_read_until gives not_found when the buffer is full and still holds no line break;
      // the rest of the stream could not be split into messages any more.
      if (ec == asio::error::not_found) {
        log::warn("mcp", "a message is larger than the sidecar reads; server stopped",
                  {{"server", server_.name}});
        end("the server sent a message larger than 16 MiB");
        child_->kill();
        co_return;
      }
      if (ec) co_return;  // the pipe closed; the exit watcher reports the end
      // size reaches just past the first line break, while the buffer may already hold more. From
      // {"a":1}, a line break and {"b the size is 8, and {"b stays for the next round.
      std::string line = buffer.substr(0, size);
      buffer.erase(0, size);
      // Parsing without exceptions gives a discarded value for bad text, which is neither object
      // nor array, so stray output of the program is passed over.
      json message = json::parse(line, nullptr, false);
      if (message.is_object() || message.is_array()) {
        if (deliver_ && !closing_) deliver_(std::move(message));
      } else if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
        log::debug("mcp", "a line that is no JSON-RPC message was ignored",
                   {{"server", server_.name}});
      }
    }
  }

  asio::awaitable<void> read_errors() {
    auto self = shared_from_this();
    char chunk[4096];
    for (;;) {
      auto [ec, size] = co_await child_->stderr_pipe().async_read_some(asio::buffer(chunk), kTuple);
      if (ec) {
        errors_done_ = true;
        errors_closed_.try_send(boost::system::error_code{});
        co_return;
      }
      stderr_tail_.append(chunk, size);
      // Only the newest bytes stay: 2,000 kept and 500 new make 2,500, so the first 452 go.
      if (stderr_tail_.size() > kStderrTail)
        stderr_tail_.erase(0, stderr_tail_.size() - kStderrTail);
    }
  }

  asio::awaitable<void> watch_exit() {
    auto self = shared_from_this();
    auto status = co_await child_->wait();
    exited_ = true;
    exited_signal_.try_send(boost::system::error_code{});
    if (!errors_done_ && !closing_) {
      // The reason should end with the server's last words, which may still be in the pipe.
      asio::steady_timer drain(strand_, kStderrDrain);
      co_await (errors_closed_.async_receive(kTuple) || drain.async_wait(kTuple));
    }
    std::string reason = status.signal
                             ? "the server was ended by signal " + std::to_string(*status.signal)
                             : "the server ended with exit code " + std::to_string(status.code);
    if (std::string tail = last_lines(stderr_tail_, kReasonLines); !tail.empty())
      reason += ":\n" + tail;
    end(reason);
  }

  void end(const std::string& reason) {
    // The first reason wins. After an oversized message the kill makes watch_exit() call this
    // again, and reported_ keeps that exit from replacing the real cause.
    if (closing_ || reported_) return;
    reported_ = true;
    if (ended_) ended_(reason);
  }

  ServerConfig server_;
  Strand strand_;
  std::unique_ptr<process::Child> child_;
  Deliver deliver_;
  Ended ended_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool exited_ = false;
  bool reported_ = false;
  bool errors_done_ = false;
  std::string stderr_tail_;
  asio::experimental::channel<void(boost::system::error_code)> exited_signal_;
  asio::experimental::channel<void(boost::system::error_code)> errors_closed_;
};

}  // namespace

std::shared_ptr<Transport> make_stdio_transport(const ServerConfig& server, Strand strand) {
  return std::make_shared<StdioTransport>(server, std::move(strand));
}

}  // namespace sidecar::mcp
