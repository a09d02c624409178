#include "mcp/peer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/as_tuple.hpp"

namespace sidecar::mcp {

using namespace asio::experimental::awaitable_operators;

namespace {

constexpr int kMethodNotFound = -32601;

json rpc(json fields) {
  fields["jsonrpc"] = "2.0";
  return fields;
}

}  // namespace

Peer::Peer(Strand strand, std::shared_ptr<Transport> transport)
    : strand_(std::move(strand)), transport_(std::move(transport)) {}

asio::awaitable<void> Peer::open() {
  std::weak_ptr<Peer> weak = shared_from_this();
  // Named, not temporaries (the coroutine rule, docs/ARCHITECTURE.md): a temporary destroyed twice
  // would release a weak reference it never took.
  Transport::Deliver deliver = [weak](json message) {
    if (auto self = weak.lock()) self->receive(std::move(message));
  };
  Transport::Ended ended = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->end(reason);
  };
  co_await transport_->start(std::move(deliver), std::move(ended));
}

asio::awaitable<json> Peer::request(std::string method, json params,
                                    std::chrono::milliseconds limit) {
  if (ended_) throw Error(*ended_);
  auto self = shared_from_this();
  std::int64_t id = next_id_++;
  auto waiter = std::make_shared<Waiter>(strand_);
  pending_[id] = waiter;
  json message = rpc({{"id", id}, {"method", method}, {"params", std::move(params)}});
  // Until its answer is in, a request left behind (aborted, or past its time limit) is
  // cancelled at the server too, so that its work stops there. Initialize never is.
  struct CancelUnlessSettled {
    std::shared_ptr<Peer> peer;
    std::int64_t id;
    bool settled;
    ~CancelUnlessSettled() {
      if (!settled) peer->cancel_at_server(id);
    }
  } cancel{self, id, method == "initialize"};
  asio::steady_timer timer(strand_, limit);
  // The operator flattens the variants: the answer, why there is none, or the time limit.
  auto outcome = co_await (exchange(std::move(message), waiter) || timer.async_wait(kTuple));
  pending_.erase(id);
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw Error(method + " was cancelled");
  if (outcome.index() == 2) {
    throw Error("the server did not answer " + method + " within " +
                std::to_string(limit.count() / 1000) + " s");
  }
  cancel.settled = true;
  if (outcome.index() == 1) throw Error(std::get<1>(outcome));
  json answer = std::get<0>(std::move(outcome));
  if (auto error = answer.find("error"); error != answer.end()) {
    std::string text = error->is_object() ? error->value("message", "") : std::string();
    throw Error("the server refused " + method + (text.empty() ? "" : ": " + text));
  }
  auto result = answer.find("result");
  co_return result == answer.end() ? json::object() : *result;
}

asio::awaitable<std::variant<json, std::string>> Peer::exchange(json message,
                                                                std::shared_ptr<Waiter> waiter) {
  std::optional<std::string> failure;
  try {
    co_await transport_->send(std::move(message));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    // The message did not get through: the connection is of no more use, and the server is
    // reported failed with the reason instead of connected; unless the request was only
    // given up (aborted, or past its time limit) while it was on its way.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() == asio::cancellation_type::none) end(*failure);
    co_return *failure;
  }
  // An http transport may have delivered the answer while sending.
  if (!waiter->answer) co_await waiter->done.async_receive(kTuple);
  if (!waiter->answer) co_return ended_.value_or("the connection ended");
  co_return std::move(*waiter->answer);
}

asio::awaitable<void> Peer::notify(std::string method, json params) {
  if (ended_) throw Error(*ended_);
  // Built before the co_await (the coroutine rule, docs/ARCHITECTURE.md).
  json message = rpc({{"method", std::move(method)}, {"params", std::move(params)}});
  co_await transport_->send(std::move(message));
}

void Peer::cancel_at_server(std::int64_t id) {
  if (ended_) return;
  asio::co_spawn(strand_, shared_from_this()->send_cancelled(id), asio::detached);
}

asio::awaitable<void> Peer::send_cancelled(std::int64_t id) {
  auto self = shared_from_this();
  json params = {{"requestId", id}, {"reason", "the call was stopped"}};
  try {
    co_await notify("notifications/cancelled", std::move(params));
  } catch (const std::exception&) {
    // The connection is ending; nothing runs at the server any more.
  }
}

asio::awaitable<void> Peer::shutdown() {
  auto self = shared_from_this();
  if (!ended_) ended_ = "the connection was closed";
  for (auto& [id, waiter] : pending_) waiter->done.try_send(boost::system::error_code{});
  co_await transport_->shutdown();
}

void Peer::receive(json message) {
  auto id = message.find("id");
  bool has_method = message.contains("method");
  if (!has_method && id != message.end() && id->is_number_integer()) {
    auto found = pending_.find(id->get<std::int64_t>());
    if (found == pending_.end()) return;  // late, after its time limit
    found->second->answer = std::move(message);
    found->second->done.try_send(boost::system::error_code{});
    return;
  }
  if (has_method && id != message.end() && !id->is_null()) {
    asio::co_spawn(strand_, shared_from_this()->reply(std::move(message)), asio::detached);
  }
  // Notifications from the server need no answer.
}

asio::awaitable<void> Peer::reply(json message) {
  auto self = shared_from_this();
  json answer =
      message.value("method", "") == "ping"
          ? rpc({{"id", message["id"]}, {"result", json::object()}})
          : rpc({{"id", message["id"]},
                 {"error", {{"code", kMethodNotFound}, {"message", "Method not found"}}}});
  try {
    co_await transport_->send(std::move(answer));
  } catch (const std::exception&) {
    // The connection is ending; its end is reported on its own.
  }
}

void Peer::end(const std::string& reason) {
  if (ended_) return;
  ended_ = reason;
  for (auto& [id, waiter] : pending_) waiter->done.try_send(boost::system::error_code{});
  if (on_end) on_end(reason);
}

}  // namespace sidecar::mcp
