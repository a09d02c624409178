// Watchers of a URL or a command: each asks its URL, or runs its command, every `interval`
// seconds; an answer or output that differs from the one before triggers it, as a change of a
// watched file does. The first answer is the baseline and triggers nothing.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <list>
#include <string>
#include <vector>

#include "providers/http_stream.hpp"
#include "tasks/watchers.hpp"

namespace sidecar::tasks {

class Pollers {
 public:
  // `streamer` may be null: URL watchers then stay off. Commands run in `directory`.
  Pollers(const boost::asio::any_io_executor& executor, providers::HttpStreamer* streamer,
          const std::vector<WatcherConfig>& watchers, std::string directory,
          Watchers::Trigger trigger);
  Pollers(const Pollers&) = delete;
  Pollers& operator=(const Pollers&) = delete;

  void start();
  // Ends every poll, a request or command under way included.
  void stop();

 private:
  struct Poll {
    WatcherConfig config;
    boost::asio::cancellation_signal stop;
  };
  boost::asio::awaitable<void> poll(Poll& entry);
  // What the watcher sees now: the status and body of the URL, or the exit and output of the
  // command, failures included (a site that goes down is a change too).
  boost::asio::awaitable<std::string> look(const WatcherConfig& watcher);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  providers::HttpStreamer* streamer_;
  std::string directory_;
  Watchers::Trigger trigger_;
  std::list<Poll> polls_;  // a list: the signals must not move
};

}  // namespace sidecar::tasks
