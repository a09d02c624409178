// The yardstick for the sidecar's request figures: a bare keep-alive Beast server that answers
// every request with one fixed response, on as many event-loop threads as the sidecar runs.
//
//   sidecar_bare_server PORT BODY_FILE [NAME: VALUE]...
//
// It listens on 127.0.0.1:PORT and answers 200 with the bytes of BODY_FILE and the given
// headers (Content-Length is added), until SIGTERM or SIGINT.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct FixedAnswer {
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

asio::awaitable<void> serve(tcp::socket socket, const FixedAnswer& answer) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request<bhttp::string_body> request;
    auto [read_error, read] = co_await bhttp::async_read(socket, buffer, request, kTuple);
    if (read_error) break;
    bhttp::response<bhttp::string_body> response{bhttp::status::ok, request.version()};
    for (const auto& [name, value] : answer.headers) {
      // Known fields by their own spelling, as the sidecar writes them.
      auto field = bhttp::string_to_field(name);
      if (field == bhttp::field::unknown) {
        response.set(name, value);
      } else {
        response.set(field, value);
      }
    }
    response.body() = answer.body;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    auto [write_error, written] = co_await bhttp::async_write(socket, response, kTuple);
    if (write_error || !request.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const FixedAnswer& answer) {
  for (;;) {
    auto [error, socket] =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kTuple);
    if (error) co_return;
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve(std::move(socket), answer), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT BODY_FILE [NAME: VALUE]...\n", argv[0]);
    return 2;
  }
  FixedAnswer answer;
  std::ifstream file(argv[2], std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  answer.body = bytes.str();
  for (int i = 3; i < argc; ++i) {
    std::string header = argv[i];
    auto colon = header.find(": ");
    if (colon == std::string::npos) continue;
    answer.headers.emplace_back(header.substr(0, colon), header.substr(colon + 2));
  }

  asio::io_context io;
  tcp::acceptor acceptor(
      io, {asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(argv[1]))});
  asio::co_spawn(io, accept_loop(acceptor, answer), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const beast::error_code&, int) { io.stop(); });

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < sidecar::http::event_loop_threads(); ++i)
    threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& thread : threads) thread.join();
  return 0;
}
