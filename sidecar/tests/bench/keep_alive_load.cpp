/*
 * Opens a number of connections to a loopback port, sends the same request bytes over each of them
 * in turn, and gathers the latencies, the failures and the elapsed time. Each connection is a
 * coroutine on a strand of its own; it keeps its samples to itself and merges them into the shared
 * figures once, when it ends. The caller's thread runs the event loop beside the extra one it
 * starts, and reads the figures after every thread has been joined.
 */
#include "bench/keep_alive_load.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace sidecar::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadSpace = std::size_t{256} * 1024;
// Counts the calling thread, which runs the loop too: 2 means one extra thread is started.
constexpr unsigned kClientThreads = 2;

// Written by connections that may end at the same time on different threads, hence the mutex.
struct Shared {
  std::mutex mutex;
  LoadFigures figures;
};

asio::awaitable<void> one_connection(tcp::endpoint endpoint, const std::string& request,
                                     int requests, Shared& shared) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(requests));
  int failures = 0;
  auto [connect_error] = co_await socket.async_connect(endpoint, kTuple);
  if (connect_error) {
    // A connection that never opened counts every request it would have sent, so failures stay in
    // requests.
    failures = requests;
  } else {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Room for a whole answer: Beast reads no more than the free space (at least 512 bytes)
    // at a time, so a buffer grown piecemeal costs dozens of reads for each answer.
    beast::flat_buffer buffer;
    buffer.reserve(kReadSpace);
    for (int i = 0; i < requests; ++i) {
      auto begin = Clock::now();
      auto [write_error, written] =
          co_await asio::async_write(socket, asio::buffer(request), kTuple);
      bhttp::response<bhttp::string_body> response;
      auto [read_error, read] = co_await bhttp::async_read(socket, buffer, response, kTuple);
      if (write_error || read_error) {
        // The request that broke and those not yet sent all count: with 500 requests and a break
        // at i = 120, 120 latencies are kept and 380 failures added.
        failures += requests - i;
        break;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      // An answer other than 200 has its latency kept as well, so it counts both in the rate and
      // as a failure.
      if (response.result() != bhttp::status::ok) ++failures;
    }
  }
  // Taken after the last co_await: the coroutine must not suspend while it holds the mutex, since
  // it could resume on another thread.
  std::lock_guard lock(shared.mutex);
  shared.figures.latencies_ms.insert(shared.figures.latencies_ms.end(), latencies.begin(),
                                     latencies.end());
  shared.figures.failures += failures;
}

// A taskset-style list of processors; empty when it names none.
cpu_set_t parse_cores(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < list.size()) {
    // Without a further comma, find gives npos and min turns it into the end of the list. "6-7,9"
    // yields "6-7" (processors 6 and 7), then "9", where first and last are equal.
    std::size_t comma = std::min(list.find(',', at), list.size());
    std::string item = list.substr(at, comma - at);
    auto dash = item.find('-');
    int first = std::stoi(item.substr(0, dash));
    int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
    for (int core = first; core <= last && core < CPU_SETSIZE; ++core) CPU_SET(core, &set);
    at = comma + 1;
  }
  return set;
}

// Keeps the calling thread on `cores` until destroyed, when it is given its processors back.
class Pinned {
 public:
  explicit Pinned(const std::string& cores) : pinned_(!cores.empty()) {
    if (!pinned_) return;
    // The old mask must be read before the new one is set, as the destructor restores it.
    pthread_getaffinity_np(pthread_self(), sizeof before_, &before_);
    cpu_set_t set = parse_cores(cores);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  ~Pinned() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
  }
  Pinned(const Pinned&) = delete;

 private:
  bool pinned_;
  cpu_set_t before_{};
};

}  // namespace

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank, with no interpolation: for p = 0.5, five values give index 2, and four give 1.5,
  // which lround takes up to 2, the third value.
  auto index = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

double LoadFigures::p50() const {
  return percentile(latencies_ms, 0.5);
}

double LoadFigures::p99() const {
  return percentile(latencies_ms, 0.99);
}

LoadFigures keep_alive_load(std::uint16_t port, const std::string& request, int connections,
                            int requests_each, const std::string& cores) {
  Pinned pinned(cores);  // the threads below start with the caller's processors
  asio::io_context io;
  Shared shared;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  for (int c = 0; c < connections; ++c) {
    asio::co_spawn(asio::make_strand(io), one_connection(endpoint, request, requests_each, shared),
                   asio::detached);
  }
  // co_spawn has only queued the connections; none starts before run(), so the clock covers their
  // connecting as well.
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < kClientThreads; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& thread : threads) thread.join();
  shared.figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return std::move(shared.figures);
}

}  // namespace sidecar::bench
