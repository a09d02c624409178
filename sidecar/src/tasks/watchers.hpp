// File and folder watchers on inotify. A file is watched through its folder, so a file that
// an editor replaces (write beside, then rename) or that appears later is still seen. Changes
// settle for a moment before they count, so one save makes one trigger.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tasks/agent_config.hpp"

namespace sidecar::tasks {

class Watchers {
 public:
  // Runs on the watchers' strand with the names that changed (at most a few dozen).
  using Trigger =
      std::function<void(const WatcherConfig& watcher, const std::vector<std::string>& changed)>;

  Watchers(const boost::asio::any_io_executor& executor, std::vector<WatcherConfig> watchers,
           Trigger trigger);
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // Adds the watches; a watcher whose folder is missing is logged and switched off.
  void start();
  void stop();

  // As configured, `enabled` false for those that cannot be watched.
  std::vector<WatcherConfig> list() const;

  // The folder a watcher's tasks work in: the watched folder, or the watched file's folder.
  static std::filesystem::path folder_of(const WatcherConfig& watcher);

 private:
  struct Entry {
    WatcherConfig config;
    std::filesystem::path folder;
    std::string file_name;  // empty: anything in the folder
    int descriptor = -1;
    bool settling = false;
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point quiet_until;
    std::vector<std::string> changed;
    std::unique_ptr<boost::asio::steady_timer> timer;
  };

  boost::asio::awaitable<void> read_events();
  void on_event_at(const char* record, std::size_t& at);
  void on_event(int descriptor, std::uint32_t mask, const std::string& name);
  boost::asio::awaitable<void> settle(Entry& entry);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::posix::stream_descriptor inotify_;
  std::vector<std::unique_ptr<Entry>> entries_;
  Trigger trigger_;
  mutable std::mutex mutex_;  // guards `enabled` of the entries for list()
};

}  // namespace sidecar::tasks
