#include "support/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>

namespace sidecar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WebSocketClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> socket{io};
  beast::flat_buffer buffer;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::string received;
  int binary = 0;
  bool closed = false;

  void read_next() {
    socket.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      std::lock_guard lock(mutex);
      if (ec) {
        closed = true;
        changed.notify_all();
        return;
      }
      if (socket.got_text()) {
        received += beast::buffers_to_string(buffer.data());
      } else {
        ++binary;
      }
      buffer.consume(buffer.size());
      changed.notify_all();
      read_next();
    });
  }
};

WebSocketClient::WebSocketClient(Options options) : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
  impl_->socket.next_layer().connect(endpoint, ec);
  if (ec) return;
  std::string host = options.host_header.empty()
                         ? (options.host.find(':') != std::string::npos ? "[" + options.host + "]"
                                                                        : options.host) +
                               ":" + std::to_string(options.port)
                         : options.host_header;
  std::string origin = options.origin;
  impl_->socket.set_option(
      websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (!origin.empty()) request.set(beast::http::field::origin, origin);
      }));
  websocket::response_type response;
  impl_->socket.handshake(response, host, options.target, ec);
  status_ = static_cast<int>(response.result_int());
  body_ = response.body();
  if (ec) return;
  open_ = true;
  impl_->read_next();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

WebSocketClient::~WebSocketClient() {
  if (open_) close();
}

void WebSocketClient::send(const std::string& text) {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    impl_->socket.text(true);
    impl_->socket.async_write(asio::buffer(text),
                              [&](beast::error_code, std::size_t) { done.set_value(); });
  });
  done.get_future().wait();
}

bool WebSocketClient::wait_for(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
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
  asio::post(impl_->io, [this] {
    if (!impl_->socket.is_open()) return;
    impl_->socket.async_close(websocket::close_code::normal, [](beast::error_code) {});
  });
  wait_closed(std::chrono::seconds(30));
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace sidecar::testing
