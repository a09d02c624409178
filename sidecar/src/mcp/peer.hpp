// The client's side of one MCP connection: JSON-RPC requests matched to their answers by id,
// each with a time limit, and the few requests a server may send answered (ping, or "method
// not found").
#pragma once

#include <boost/asio/experimental/channel.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mcp/transport.hpp"

namespace sidecar::mcp {

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(Strand strand, std::shared_ptr<Transport> transport);

  // Called once, on the strand, when the connection ends by itself.
  std::function<void(std::string reason)> on_end;

  asio::awaitable<void> open();
  // The request's result; throws Error for an error answer, the end of the connection, the
  // time limit or a cancellation. A message that cannot be sent ends the connection.
  asio::awaitable<json> request(std::string method, json params, std::chrono::milliseconds limit);
  asio::awaitable<void> notify(std::string method, json params);
  asio::awaitable<void> shutdown();
  void kill_now() { transport_->kill_now(); }

 private:
  struct Waiter {
    explicit Waiter(const Strand& strand) : done(strand, 1) {}
    asio::experimental::channel<void(boost::system::error_code)> done;
    std::optional<json> answer;
  };
  // The answer, or why there is none; never throws, so that it can race a timer.
  asio::awaitable<std::variant<json, std::string>> exchange(json message,
                                                            std::shared_ptr<Waiter> waiter);
  // Tells the server, without waiting, that the request of this id is no longer wanted.
  void cancel_at_server(std::int64_t id);
  asio::awaitable<void> send_cancelled(std::int64_t id);
  void receive(json message);
  void end(const std::string& reason);
  asio::awaitable<void> reply(json message);

  Strand strand_;
  std::shared_ptr<Transport> transport_;
  std::map<std::int64_t, std::shared_ptr<Waiter>> pending_;
  std::int64_t next_id_ = 1;
  std::optional<std::string> ended_;
};

}  // namespace sidecar::mcp
