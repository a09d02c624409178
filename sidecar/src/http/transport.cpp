/*
 * Carries a connection over plain TCP, handing each Transport operation to one Beast TCP stream,
 * whose timer keeps the time limits.
 */
#include "http/transport.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <span>

namespace sidecar::http {
namespace {

using asio::ip::tcp;

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(tcp::socket socket) : stream_(std::move(socket)) {}

  executor_type get_executor() override { return stream_.get_executor(); }
  tcp::socket& socket() override { return stream_.socket(); }
  void expires_after(std::chrono::steady_clock::duration limit) override {
    stream_.expires_after(limit);
  }
  void expires_never() override { stream_.expires_never(); }
  void close() override { stream_.close(); }

  // There is nothing to negotiate, so the connection is ready at once; the buffer stays untouched
  // and the first request is read from the socket.
  asio::awaitable<bool> open(beast::flat_buffer&) override { co_return true; }

  // Closes only the sending half, so the caller can still read and drop what the client is
  // sending. An error, such as a peer already gone, is ignored because the connection is ending
  // anyway.
  asio::awaitable<void> end_sending() override {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }

 protected:
  void read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    // The handler is bound to the stream's executor, so it runs on the connection's strand like
    // the rest of its work.
    stream_.async_read_some(buffer, asio::bind_executor(get_executor(), std::move(handler)));
  }
  void write_some(const asio::const_buffer* buffers, std::size_t count,
                  IoHandler handler) override {
    stream_.async_write_some(std::span(buffers, count),
                             asio::bind_executor(get_executor(), std::move(handler)));
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    beast::websocket::async_teardown(role, stream_.socket(),
                                     asio::bind_executor(get_executor(), std::move(handler)));
  }

 private:
  beast::tcp_stream stream_;
};

}  // namespace

std::unique_ptr<Transport> plain_transport(tcp::socket socket) {
  return std::make_unique<PlainTransport>(std::move(socket));
}

}  // namespace sidecar::http
