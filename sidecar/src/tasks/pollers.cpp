/*
 * Polls URLs and commands, one coroutine per watcher, and calls the trigger when an answer differs
 * from the last. The constructor picks the watchers to poll, start spawns poll for each, and poll
 * repeats look, compare and wait until its signal ends it. The coroutines and the signals share
 * one strand and refer to entries of polls_, so this object must outlive them.
 */
#include "tasks/pollers.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "app/as_tuple.hpp"
#include "app/log.hpp"
#include "process/run.hpp"
#include "providers/fetch.hpp"

namespace sidecar::tasks {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr long kRequestLimitMs = 30'000;
constexpr auto kCommandLimit = 30s;
constexpr std::size_t kAnswerLimit = 1 << 20;  // bytes compared of a body or an output

}  // namespace

Pollers::Pollers(const asio::any_io_executor& executor, providers::HttpStreamer* streamer,
                 const std::vector<WatcherConfig>& watchers, std::string directory,
                 Watchers::Trigger trigger)
    : strand_(asio::make_strand(executor)),
      streamer_(streamer),
      directory_(std::move(directory)),
      trigger_(std::move(trigger)) {
  for (const auto& watcher : watchers) {
    if (!watcher.enabled || watcher.source == WatcherConfig::Source::path) continue;
    if (watcher.source == WatcherConfig::Source::url && !streamer_) continue;
    // Built in place and then filled, because a cancellation signal can be neither copied nor
    // moved.
    polls_.emplace_back().config = watcher;
  }
}

void Pollers::start() {
  asio::post(strand_, [this] {
    for (auto& entry : polls_) {
      asio::co_spawn(strand_, poll(entry),
                     asio::bind_cancellation_slot(entry.stop.slot(), asio::detached));
    }
  });
}

void Pollers::stop() {
  // Posted so that the signals are emitted on the strand the polls run on, as they may not be used
  // from two threads at once.
  asio::post(strand_, [this] {
    for (auto& entry : polls_) entry.stop.emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<std::string> Pollers::look(const WatcherConfig& watcher) {
  if (watcher.source == WatcherConfig::Source::url) {
    providers::HttpCall call;
    call.url = watcher.url;
    call.get = true;
    call.timeout_ms = kRequestLimitMs;
    auto result = co_await providers::fetch(*streamer_, std::move(call), kAnswerLimit);
    // Failures become ordinary text, so going down and coming back each count as one change, while
    // a repeated identical error counts as none.
    if (!result.error.empty()) co_return "unreachable: " + result.error;
    co_return "status " + std::to_string(result.status) + "\n" + result.body;
  }
  process::RunOptions options;
  options.spawn = {watcher.argv, directory_, process::child_environment()};
  options.timeout = kCommandLimit;
  options.output_limit = kAnswerLimit;
  auto result = co_await process::run(std::move(options));
  if (!result.spawn_error.empty()) co_return "cannot run: " + result.spawn_error;
  if (result.timed_out) co_return "timed out";
  co_return "exit " + std::to_string(result.exit_code) + "\n" + result.out;
}

asio::awaitable<void> Pollers::poll(Poll& entry) {
  const WatcherConfig& watcher = entry.config;
  asio::steady_timer timer(strand_);
  std::optional<std::string> before;
  for (;;) {
    std::string now = co_await look(watcher);
    if (before && *before != now) {
      // An exception from the trigger would otherwise leave the loop and end this watcher's
      // polling for good.
      try {
        trigger_(watcher, {watcher.path});
      } catch (const std::exception& error) {
        log::warn("watchers", "a watcher's trigger failed",
                  {{"watcher", watcher.id}, {"reason", error.what()}});
      }
    }
    // Stored even when the trigger threw, so the same change is not reported again.
    before = std::move(now);
    // The wait starts after the look and the trigger are done, so looks of one watcher never
    // overlap; a 5-second command with a 60-second interval runs about every 65 seconds.
    timer.expires_after(watcher.interval);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
  }
}

}  // namespace sidecar::tasks
