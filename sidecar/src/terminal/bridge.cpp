#include "terminal/bridge.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <optional>

#include "app/as_tuple.hpp"
#include "http/websocket.hpp"
#include "terminal/utf8.hpp"

namespace sidecar::terminal {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr std::size_t kReadSize = std::size_t{64} * 1024;

// The controller side of the terminal as this session's own descriptor.
struct Link {
  explicit Link(const asio::any_io_executor& executor) : controller(executor) {}
  asio::posix::stream_descriptor controller;
};

// How the end of the terminal, on any thread, reaches the session on its connection's executor.
class Control {
 public:
  void ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (executor_) stop(*executor_, link_);
  }
  void start() { started_ = true; }
  bool started() const { return started_; }
  // False when the terminal has ended already.
  bool attach(const asio::any_io_executor& executor, std::weak_ptr<Link> link) {
    std::lock_guard lock(mutex_);
    executor_ = executor;
    link_ = std::move(link);
    return !ended_;
  }

 private:
  static void stop(const asio::any_io_executor& executor, const std::weak_ptr<Link>& link) {
    asio::post(executor, [link] {
      if (auto alive = link.lock()) {
        boost::system::error_code ignored;
        alive->controller.cancel(ignored);
      }
    });
  }
  std::mutex mutex_;
  std::atomic<bool> started_ = false;
  bool ended_ = false;
  std::optional<asio::any_io_executor> executor_;
  std::weak_ptr<Link> link_;
};

asio::awaitable<void> shell_to_client(Link& link, http::WebSocket& socket) {
  std::vector<char> buffer(kReadSize);
  Utf8Stream text;
  for (;;) {
    auto [ec, n] = co_await link.controller.async_read_some(asio::buffer(buffer), kTuple);
    if (n > 0) {
      std::string frame = text.feed(std::string_view(buffer.data(), n));
      if (!frame.empty() && !co_await socket.write_text(frame)) break;
    }
    // EIO once the shell's side is closed; operation_aborted when the terminal was ended.
    if (ec) {
      std::string rest = text.finish();
      if (!rest.empty()) co_await socket.write_text(rest);
      break;
    }
  }
  co_await socket.close();
}

// Ends the terminal once the client has gone, which also stops the other direction.
asio::awaitable<void> client_to_shell(Link& link, http::WebSocket& socket,
                                      const std::function<void()>& end_terminal) {
  for (;;) {
    auto message = co_await socket.read();
    if (!message) break;
    if (message->empty()) continue;
    auto [ec, n] = co_await asio::async_write(link.controller, asio::buffer(*message), kTuple);
    if (ec) break;
  }
  end_terminal();
}

}  // namespace

http::WebSocketSession connect(Terminals& terminals, const std::string& id,
                               const std::string& owner) {
  auto control = std::make_shared<Control>();
  std::shared_ptr<const Terminal> terminal;
  switch (terminals.claim(
      id, owner, [control] { control->ended(); }, &terminal)) {
    case Terminals::Claim::Claimed:
      break;
    case Terminals::Claim::Unknown:
      throw http::HttpError{http::Status::not_found, "No such terminal: " + id};
    case Terminals::Claim::Taken:
      throw http::HttpError{http::Status::conflict, "The terminal has a client already"};
  }
  // An upgrade that fails after the claim never runs the session: the terminal ends then too.
  auto unrun = std::shared_ptr<void>(nullptr, [&terminals, id, owner, control](void*) {
    if (!control->started()) terminals.end(id, owner);
  });
  return [&terminals, terminal, control, unrun, id,
          owner](http::WebSocket& socket) -> asio::awaitable<void> {
    control->start();
    auto executor = co_await asio::this_coro::executor;
    auto link = std::make_shared<Link>(executor);
    int fd = terminal->pty->duplicate_controller();
    if (fd >= 0) link->controller.assign(fd);
    std::function<void()> end_terminal = [&terminals, id, owner] { terminals.end(id, owner); };
    if (fd < 0 || !control->attach(executor, link)) {
      end_terminal();
      co_return;
    }
    co_await (shell_to_client(*link, socket) && client_to_shell(*link, socket, end_terminal));
    end_terminal();
  };
}

}  // namespace sidecar::terminal
