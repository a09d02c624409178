/*
 * Serves a connection over TLS and builds the context its handshake needs. server_context loads a
 * certificate and key into such a context, and tls_transport joins a context to an accepted
 * socket. open has to succeed before the transport is used for requests: it looks at the first
 * bytes, then either completes the handshake or answers a plain HTTP client with a fixed 400 and
 * reports failure. From then on reads and writes go through the TLS stream, while time limits and
 * closing act on the TCP stream beneath it.
 */
#include "http/tls.hpp"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <span>

#include "app/as_tuple.hpp"

namespace sidecar::http {
namespace {

using namespace std::chrono_literals;
constexpr auto kHandshakeLimit = 5s;
// What is read and dropped of a plain request before the close, so that the answer is not
// lost to a reset.
constexpr auto kPlainDrainLimit = 2s;
constexpr std::size_t kPlainDrainBytes = std::size_t{64} * 1024;
// How long the peer has to answer the closing alert.
constexpr auto kShutdownLimit = 1s;

constexpr std::string_view kPlainBody =
    R"({"error":"This address takes HTTPS only: open it with https://"})";

// The length comes from kPlainBody itself, so the text can change without the header disagreeing
// with it.
std::string plain_refusal() {
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json; charset=utf-8\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
         std::to_string(kPlainBody.size()) + "\r\n\r\n" + std::string(kPlainBody);
}

asio::awaitable<void> refuse_plain(beast::tcp_stream& stream) {
  std::string answer = plain_refusal();
  stream.expires_after(kHandshakeLimit);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(answer), kTuple);
  if (ec) co_return;
  beast::error_code ignored;
  // Ends only the sending half: the client sees that the answer is complete, while the receiving
  // half stays open for the drain below.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  std::array<char, 4096> scratch;
  std::size_t drained = 0;
  // Set once, before the loop, so it bounds all the reads together and not each one.
  stream.expires_after(kPlainDrainLimit);
  // Checked before a read of up to 4096 bytes: 16 full reads reach 65536 and end the loop, and the
  // total can pass the bound by at most 4095.
  while (drained < kPlainDrainBytes) {
    auto [read_ec, got] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
    if (read_ec) break;
    drained += got;
  }
}

class TlsTransport final : public Transport {
 public:
  TlsTransport(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), tls_(std::move(socket), *context_) {}

  executor_type get_executor() override { return tls_.get_executor(); }
  asio::ip::tcp::socket& socket() override { return tcp().socket(); }
  // Time limits and closing are the TCP layer's.
  void expires_after(std::chrono::steady_clock::duration limit) override {
    tcp().expires_after(limit);
  }
  void expires_never() override { tcp().expires_never(); }
  void close() override { tcp().close(); }

  asio::awaitable<bool> open(beast::flat_buffer& buffer) override {
    // One limit covers both the detection and the handshake, so a client cannot gain time by
    // sending slowly. It is still set when this returns true, and the caller lifts it.
    tcp().expires_after(kHandshakeLimit);
    auto [ec, tls] = co_await beast::async_detect_ssl(tcp(), buffer, kTuple);
    if (ec) co_return false;
    if (!tls) {
      co_await refuse_plain(tcp());
      co_return false;
    }
    auto [handshake_ec, used] =
        co_await tls_.async_handshake(asio::ssl::stream_base::server, buffer.data(), kTuple);
    if (handshake_ec) co_return false;
    buffer.consume(used);
    co_return true;
  }

  asio::awaitable<void> end_sending() override {
    // The closing alert tells the client that the answer is whole; a client that does not
    // answer it in time is closed all the same.
    tcp().expires_after(kShutdownLimit);
    co_await tls_.async_shutdown(kTuple);
    beast::error_code ignored;
    socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

 protected:
  void read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    // Binding the handler to the stream's executor keeps completions on the connection's strand,
    // where its other state is used without locks.
    tls_.async_read_some(buffer, asio::bind_executor(get_executor(), std::move(handler)));
  }
  void write_some(const asio::const_buffer* buffers, std::size_t count,
                  IoHandler handler) override {
    tls_.async_write_some(std::span(buffers, count),
                          asio::bind_executor(get_executor(), std::move(handler)));
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    beast::async_teardown(role, tls_, asio::bind_executor(get_executor(), std::move(handler)));
  }

 private:
  beast::tcp_stream& tcp() { return tls_.next_layer(); }

  // Declared before tls_, which the constructor builds from *context_: members are initialised in
  // this order.
  std::shared_ptr<asio::ssl::context> context_;
  beast::ssl_stream<beast::tcp_stream> tls_;
};

}  // namespace

std::unique_ptr<Transport> tls_transport(asio::ip::tcp::socket socket,
                                         std::shared_ptr<asio::ssl::context> context) {
  return std::make_unique<TlsTransport>(std::move(socket), std::move(context));
}

std::variant<std::shared_ptr<asio::ssl::context>, std::string> server_context(
    const std::string& certificate_pem, const std::string& key_pem) {
  try {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_options(asio::ssl::context::default_workarounds |
                         asio::ssl::context::single_dh_use | SSL_OP_NO_RENEGOTIATION);
    context->use_certificate_chain(asio::buffer(certificate_pem));
    // Loaded after the certificate, so that OpenSSL can compare the two: a key that does not
    // belong to the certificate fails here, not at the first handshake.
    context->use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
    return context;
  } catch (const boost::system::system_error& error) {
    return std::string(error.code().message());
  }
}

}  // namespace sidecar::http
