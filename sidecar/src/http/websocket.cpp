#include "http/websocket.hpp"

#include "http/websocket_upgrade.hpp"

namespace sidecar::http {

asio::awaitable<void> serve_upgrade(beast::tcp_stream& stream, Request request, const Guard& guard,
                                    const Router& router) {
  return upgrade::serve_upgrade_on(stream, std::move(request), guard, router);
}

}  // namespace sidecar::http
