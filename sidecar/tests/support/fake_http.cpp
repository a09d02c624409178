/*
 * Runs a blocking HTTP server in which an accept thread gives each connection its own thread, and
 * that thread reads requests in turn, passes them to the handler as plain structs and writes the
 * answers whole or in chunks. The mutex covers the stop flag and the socket list, not the handler,
 * which may run on several threads at once and has to lock its own state. Stopping sets the flag,
 * shuts the sockets down to end blocked reads, wakes the acceptor and then joins the threads.
 */
#include "support/fake_http.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

namespace sidecar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

std::string url_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Pairs are split before decoding, so an encoded "&" or "=" stays inside its value. "a=1&&b&a=2"
// gives a = "2" and b = "": empty pairs are skipped and the last duplicate wins.
std::map<std::string, std::string> parse_query_string(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string::npos) amp = text.size();
    std::string pair = text.substr(start, amp - start);
    std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      out[url_decode(pair.substr(0, eq))] =
          eq == std::string::npos ? std::string() : url_decode(pair.substr(eq + 1));
    }
    start = amp + 1;
  }
  return out;
}

std::map<std::string, std::string> FakeRequest::form() const {
  return parse_query_string(body);
}

// The lookup is exact, so `name` has to be in lower case. A missing header and an empty one look
// the same.
std::string FakeRequest::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// The io_context is not run, as the calls are synchronous. It is declared before the acceptor and
// the sockets because they refer to it and must be destroyed first.
struct FakeHttpServer::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex mutex;
  bool stopping = false;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> connections;

  void accept_loop() {
    for (;;) {
      // Shared by the list and the connection's thread, so the destructor can shut the socket down
      // while serve() is using it.
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      if (ec) return;
      std::lock_guard lock(mutex);
      // Tested under the lock that also covers the registration: a socket is either in the list
      // when the destructor walks it, or is dropped here.
      if (stopping) return;
      sockets.push_back(socket);
      connections.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(tcp::socket& socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    // Kept across requests, since a read may already have taken in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> request;
      bhttp::read(socket, buffer, request, ec);
      if (ec) return;
      FakeRequest seen;
      seen.method = std::string(request.method_string());
      seen.target = std::string(request.target());
      auto question = seen.target.find('?');
      seen.path = seen.target.substr(0, question);
      if (question != std::string::npos)
        seen.query = parse_query_string(seen.target.substr(question + 1));
      for (const auto& field : request) {
        std::string name(field.name_string());
        // tolower() is undefined for negative values, hence the cast to unsigned char.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen.headers[name] = std::string(field.value());
      }
      seen.body = request.body();
      FakeResponse answer = handler(seen);
      if (answer.stream) {
        bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(answer.status), 11};
        head.set(bhttp::field::content_type, answer.content_type);
        for (const auto& [name, value] : answer.headers) head.set(name, value);
        head.chunked(true);
        bhttp::response_serializer<bhttp::empty_body> serializer{head};
        // The header goes out before the handler produces any data, so a client sees the response
        // start while the body is still pending.
        bhttp::write_header(socket, serializer, ec);
        if (ec) return;
        answer.stream([&](const std::string& chunk) {
          // `ec` is shared with the code around the lambda: after one failed write, later calls
          // return false without touching the socket.
          if (ec) return false;
          asio::write(socket, bhttp::make_chunk(asio::buffer(chunk)), ec);
          return !ec;
        });
        if (ec) return;
        asio::write(socket, bhttp::make_chunk_last(), ec);
        if (ec) return;
        continue;
      }
      bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(answer.status), 11};
      response.set(bhttp::field::content_type, answer.content_type);
      // set() replaces, so a Content-Type among the handler's headers wins over the default above.
      for (const auto& [name, value] : answer.headers) response.set(name, value);
      response.body() = std::move(answer.body);
      response.keep_alive(request.keep_alive());
      // Derives Content-Length from the body, so the body must be in place by now.
      response.prepare_payload();
      bhttp::write(socket, response, ec);
      if (ec || !request.keep_alive()) return;
    }
  }
};

FakeHttpServer::FakeHttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // Port 0 lets the system pick a free port, which is read back once the socket is bound.
  // Listening starts before the constructor returns, so a client may connect at once.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(64);
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    // The lock ends with this block; held during the join, it could block the accept thread for
    // good.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& socket : impl_->sockets) {
      beast::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  {
    // Setting the flag does not end a blocking accept(), so a connection to itself does.
    tcp::socket wake(impl_->io);
    beast::error_code ignored;
    wake.connect(impl_->acceptor.local_endpoint(), ignored);
  }
  // Joined first: after that no thread is added to `connections`, and the list can be walked
  // without the lock.
  impl_->accept_thread.join();
  for (auto& thread : impl_->connections) thread.join();
}

}  // namespace sidecar::testing
