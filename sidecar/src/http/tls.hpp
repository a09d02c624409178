// A TLS connection for a listener that serves over HTTPS. It has the face of beast::tcp_stream
// that the HTTP connection uses: reads and writes go through TLS, while time limits, the
// socket and closing are the TCP layer's, so the connection keeps its design unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace sidecar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

class TlsStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using Next = beast::ssl_stream<beast::tcp_stream>;

  // The stream holds on to the context: a stopped listener's connections may outlive it.
  TlsStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), tls_(std::move(socket), *context_) {}

  executor_type get_executor() { return tls_.get_executor(); }
  Next& tls() { return tls_; }
  beast::tcp_stream& transport() { return tls_.next_layer(); }
  asio::ip::tcp::socket& socket() { return transport().socket(); }
  void expires_after(std::chrono::steady_clock::duration limit) {
    transport().expires_after(limit);
  }
  void expires_never() { transport().expires_never(); }
  void close() { transport().close(); }
  bool secure() const { return secure_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return tls_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return tls_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  friend asio::awaitable<bool> open_session(TlsStream&, beast::flat_buffer&);
  std::shared_ptr<asio::ssl::context> context_;
  Next tls_;
  bool secure_ = false;  // the handshake is done
};

// Before the first request: a plain connection needs nothing; a TLS one its handshake. A
// client that speaks plain HTTP to a TLS listener is told to use HTTPS, and no request of its
// is read. False when the connection is done.
inline asio::awaitable<bool> open_session(beast::tcp_stream&, beast::flat_buffer&) {
  co_return true;
}
asio::awaitable<bool> open_session(TlsStream& stream, beast::flat_buffer& buffer);

// After the last answer, before the unread input is drained: the end of what the server sends.
asio::awaitable<void> end_sending(beast::tcp_stream& stream);
asio::awaitable<void> end_sending(TlsStream& stream);

// A server context with this certificate and key (PEM); the reason when they do not load.
std::variant<std::shared_ptr<asio::ssl::context>, std::string> server_context(
    const std::string& certificate_pem, const std::string& key_pem);

}  // namespace sidecar::http
