// WebSocket endpoints. The HTTP connection hands an upgrade request to `serve_upgrade`, which
// checks Host, Origin and the `auth_token` before anything is upgraded, finds the endpoint,
// lets it refuse, and then runs its session on the connection's socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/guard.hpp"
#include "http/router.hpp"
#include "http/transport.hpp"

namespace sidecar::http {

// The accepted connection as a session sees it. One read and one write may be under way at a
// time, and `close` may run while a read waits.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next message, text or binary, as bytes; nullopt once the client has gone.
  virtual asio::awaitable<std::optional<std::string>> read() = 0;
  // False once the client has gone.
  virtual asio::awaitable<bool> write_text(std::string_view text) = 0;
  // The closing handshake; a read under way then ends.
  virtual asio::awaitable<void> close() = 0;
};

// Serves one upgrade request on `stream`; the connection is done afterwards.
asio::awaitable<void> serve_upgrade(Transport& stream, Request request, const Guard& guard,
                                    const Router& router);

}  // namespace sidecar::http
