/*
 * Opens a Boost.Beast WebSocket over plain TCP or TLS, blocking through the handshake, then hands
 * the socket to one background thread that runs the io_context. On that thread a chain of reads
 * appends text to shared state under a mutex and notifies the waiting methods. Sends and the close
 * are posted to the same thread, so the caller never touches the socket while it runs. After a
 * failed handshake no thread exists, only the status and body of the response are kept.
 */
#include "support/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <type_traits>

namespace sidecar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What a connection shares, over TCP or TLS; `Session` holds the socket.
struct WebSocketClient::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  beast::flat_buffer buffer;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::string received;
  // Counts whole binary messages; their content is dropped.
  int binary = 0;
  bool closed = false;

  template <typename Next>
  struct Session;

  virtual ~Impl() = default;
  virtual void handshake(const Options& options, const std::string& host,
                         websocket::response_type& response, beast::error_code& ec) = 0;
  virtual void read_next() = 0;
  virtual void write(const std::string& text, std::promise<void>& done) = 0;
  virtual void close_socket() = 0;

  // One message has arrived, or the connection ended; true to read on.
  bool received_message(beast::error_code ec, bool text) {
    std::lock_guard lock(mutex);
    if (ec) {
      closed = true;
      changed.notify_all();
      return false;
    }
    // Messages are joined without a separator: "ab" then "cd" reads as "abcd".
    if (text) {
      received += beast::buffers_to_string(buffer.data());
    } else {
      ++binary;
    }
    // Emptied after each message, or the next read would append to it and the old text would be
    // counted twice.
    buffer.consume(buffer.size());
    changed.notify_all();
    return true;
  }
};

template <typename Next>
struct WebSocketClient::Impl::Session final : WebSocketClient::Impl {
  websocket::stream<Next> socket;

  // The base part is built first, so `io` and `tls` already exist when the socket is made from
  // them.
  Session() : socket(make_next()) {}

  Next make_next() {
    if constexpr (std::is_same_v<Next, tcp::socket>) {
      return Next(io);
    } else {
      return Next(io, tls);
    }
  }

  void handshake(const Options& options, const std::string& host,
                 websocket::response_type& response, beast::error_code& ec) override {
    // The host must be a numeric address: make_address looks up no names and throws on one.
    tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
    beast::get_lowest_layer(socket).connect(endpoint, ec);
    if (ec) return;
    if constexpr (!std::is_same_v<Next, tcp::socket>) {
      tls.load_verify_file(options.ca_file, ec);
      if (ec) return;
      // Set before the TLS handshake, with `ca_file` as the only source of trust; the certificate
      // must match `options.host`, whatever Host header is sent.
      socket.next_layer().set_verify_mode(asio::ssl::verify_peer);
      socket.next_layer().set_verify_callback(asio::ssl::host_name_verification(options.host));
      socket.next_layer().handshake(asio::ssl::stream_base::client, ec);
      if (ec) return;
    }
    std::string origin = options.origin;
    socket.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (!origin.empty()) request.set(beast::http::field::origin, origin);
    }));
    socket.handshake(response, host, options.target, ec);
  }

  void read_next() override {
    // Beast allows one read at a time, so the next starts only from the handler of the last. An
    // error ends the chain.
    socket.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      if (received_message(ec, socket.got_text())) read_next();
    });
  }

  void write(const std::string& text, std::promise<void>& done) override {
    socket.text(true);
    // Neither the text nor the promise is copied; both live in send(), which blocks until this
    // handler runs. A failed write also releases it.
    socket.async_write(asio::buffer(text),
                       [&](beast::error_code, std::size_t) { done.set_value(); });
  }

  void close_socket() override {
    if (!socket.is_open()) return;
    // Its result is ignored because the pending read then ends with an error, and that sets
    // `closed`.
    socket.async_close(websocket::close_code::normal, [](beast::error_code) {});
  }
};

WebSocketClient::WebSocketClient(const Options& options) {
  if (options.ca_file.empty()) {
    impl_ = std::make_unique<Impl::Session<tcp::socket>>();
  } else {
    impl_ = std::make_unique<Impl::Session<beast::ssl_stream<tcp::socket>>>();
  }
  beast::error_code ec;
  std::string host = options.host_header.empty()
                         ? (options.host.find(':') != std::string::npos ? "[" + options.host + "]"
                                                                        : options.host) +
                               ":" + std::to_string(options.port)
                         : options.host_header;
  websocket::response_type response;
  impl_->handshake(options, host, response, ec);
  status_ = static_cast<int>(response.result_int());
  body_ = response.body();
  if (ec) return;
  open_ = true;
  // Queued before the thread starts, since run() returns at once when it has no work.
  impl_->read_next();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

WebSocketClient::~WebSocketClient() {
  if (open_) close();
}

void WebSocketClient::send(const std::string& text) {
  std::promise<void> done;
  asio::post(impl_->io, [&] { impl_->write(text, done); });
  done.get_future().wait();
}

bool WebSocketClient::wait_for(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // `done` runs with the mutex held, so it must not call received() or binary_frames(). It is
  // asked again afterwards, so text that arrived before the connection ended still counts.
  return impl_->changed.wait_for(lock, limit, [&] {
    return done(impl_->received) || impl_->closed;
  }) && done(impl_->received);
}

bool WebSocketClient::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->closed; });
}

std::string WebSocketClient::received() {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

int WebSocketClient::binary_frames() {
  std::lock_guard lock(impl_->mutex);
  return impl_->binary;
}

void WebSocketClient::close() {
  if (!open_) return;
  open_ = false;
  asio::post(impl_->io, [this] { impl_->close_socket(); });
  // Lets the closing handshake finish, but a silent peer holds this up for 30 seconds at most;
  // stop() then ends run() so the join returns.
  wait_closed(std::chrono::seconds(30));
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace sidecar::testing
