// The byte stream under an HTTP connection: plain TCP, or TLS over it. The connection and the
// WebSocket endpoint read and write through this one face, so Beast's HTTP and WebSocket
// operations are compiled once instead of once for each stream; a transport compiles only its
// own reads and writes. One read and one write may be under way at a time.
#pragma once

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

namespace sidecar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

class Transport {
 public:
  using executor_type = asio::any_io_executor;
  using IoHandler = asio::any_completion_handler<void(beast::error_code, std::size_t)>;
  using DoneHandler = asio::any_completion_handler<void(beast::error_code)>;
  // A write takes at most this many buffers of its sequence, and writes what it takes: a
  // write may always write less than it was given.
  static constexpr std::size_t kWriteBuffers = 16;
  using WriteBuffers = std::array<asio::const_buffer, kWriteBuffers>;

  virtual ~Transport() = default;

  virtual executor_type get_executor() = 0;
  virtual asio::ip::tcp::socket& socket() = 0;
  // The time limit of the TCP layer for the reads and writes that follow.
  virtual void expires_after(std::chrono::steady_clock::duration limit) = 0;
  virtual void expires_never() = 0;
  virtual void close() = 0;

  // Before the first request: a plain connection needs nothing; a TLS one its handshake, and a
  // client that speaks plain HTTP to a TLS listener is told to use HTTPS. `buffer` holds what
  // was read ahead. False when the connection is done.
  virtual asio::awaitable<bool> open(beast::flat_buffer& buffer) = 0;
  // After the last answer, before the unread input is drained: the end of what is sent.
  virtual asio::awaitable<void> end_sending() = 0;

  // Beast's stream face. A read fills the first buffer of the sequence that is not empty.
  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    asio::mutable_buffer first;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      first = *it;
      if (first.size() != 0) break;
    }
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](IoHandler handler, asio::mutable_buffer buffer) {
          read_some(buffer, std::move(handler));
        },
        token, first);
  }

  // The buffers are held by the transport until the write ends (one write at a time).
  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && count < kWriteBuffers; ++it) {
      asio::const_buffer buffer = *it;
      if (buffer.size() != 0) writing_[count++] = buffer;
    }
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](IoHandler handler, std::size_t taken) {
          write_some(writing_.data(), taken, std::move(handler));
        },
        token, count);
  }

  // Beast closes the lowest layer of a WebSocket that failed.
  friend void beast_close_socket(Transport& transport) { transport.close(); }

  // The end of a WebSocket: the TLS closing alert where there is one, then the TCP shutdown.
  template <typename Token>
  friend auto async_teardown(beast::role_type role, Transport& transport, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code)>(
        [&transport, role](DoneHandler handler) { transport.teardown(role, std::move(handler)); },
        token);
  }

 protected:
  // The handlers carry their executor in a form that Beast's and Asio's operations cannot post
  // to (Boost 1.81): implementations bind them to get_executor(), the connection's strand, on
  // which every operation of the connection runs.
  virtual void read_some(asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void write_some(const asio::const_buffer* buffers, std::size_t count,
                          IoHandler handler) = 0;
  virtual void teardown(beast::role_type role, DoneHandler handler) = 0;

 private:
  WriteBuffers writing_;
};

// A connection accepted on a plain listener.
std::unique_ptr<Transport> plain_transport(asio::ip::tcp::socket socket);
// A connection accepted on a listener that serves over TLS. The transport holds on to the
// context: a stopped listener's connections may outlive it.
std::unique_ptr<Transport> tls_transport(asio::ip::tcp::socket socket,
                                         std::shared_ptr<asio::ssl::context> context);

}  // namespace sidecar::http
