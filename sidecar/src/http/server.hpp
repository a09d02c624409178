// listener → HTTP connection. Each connection runs as one coroutine on its own strand, with a
// time limit before every read and write, bounded header and body sizes, and keep-alive; the
// open connections of all listeners are capped (http/connections.hpp).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "http/guard.hpp"
#include "http/router.hpp"

namespace sidecar::http {

// How many threads run the event loop that the server's connections live on.
unsigned event_loop_threads();

class Server {
 public:
  // Binds at once, so that a port already in use fails here.
  Server(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, const Router& router);

  std::uint16_t port() const { return port_; }
  // Starts accepting; `guard` is fixed for the life of the server. With `tls` every
  // connection is served over HTTPS, and one in plain HTTP gets no further than a refusal.
  void start(std::shared_ptr<const Guard> guard, std::shared_ptr<asio::ssl::context> tls = {});
  void stop();

 private:
  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  const Router& router_;
  std::uint16_t port_;
};

}  // namespace sidecar::http
