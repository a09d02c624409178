// The health waiter: probes the sidecar's "/global/health" until it answers with success,
// racing the sidecar's termination. It has no time limit of its own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "server/sidecar_event.hpp"

namespace velmora::server {

// Filled once by the output consumer when the sidecar has ended; closed without a value when
// the consumer ended without seeing the exit.
using TerminationChannel = boost::asio::experimental::concurrent_channel<void(
    boost::system::error_code, TerminatedPayload)>;

// "localhost" in any case, an IPv4 address 127.x.x.x, or ::1.
bool is_loopback_host(std::string_view host);

// "Sidecar terminated before becoming healthy (code=Some(1) signal=None)"
std::string terminated_before_healthy(const std::optional<TerminatedPayload>& payload);

// One probe: a GET of "/global/health" on `base_url` through a fresh client with a 7-second
// limit; true for a 2xx status. The body is never read.
boost::asio::awaitable<bool> probe_health(const std::string& base_url,
                                          const std::optional<std::string>& password);

// Success once the sidecar answered; the termination text when it ended first.
boost::asio::awaitable<fw::Result<void>> wait_until_healthy(
    std::string host, std::uint16_t port, std::optional<std::string> password,
    std::shared_ptr<TerminationChannel> termination);

// The join handle of the spawned waiter: its result, or the description of how the task
// failed when it ended abnormally. Awaiting it may be abandoned (a race against a time limit)
// without stopping the waiter.
class HealthJoin {
 public:
  struct Outcome {
    fw::Result<void> result;
    std::optional<std::string> task_failure;  // the task ended abnormally
  };

  explicit HealthJoin(const boost::asio::any_io_executor& executor);
  boost::asio::awaitable<Outcome> join();
  void complete(Outcome outcome);

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)> channel_;
};

// Spawns wait_until_healthy on `executor` and answers its join handle.
std::shared_ptr<HealthJoin> spawn_health_waiter(const boost::asio::any_io_executor& executor,
                                                std::string host, std::uint16_t port,
                                                std::optional<std::string> password,
                                                std::shared_ptr<TerminationChannel> termination);

}  // namespace velmora::server
