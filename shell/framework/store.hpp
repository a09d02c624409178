// The settings store: one JSON object per file, kept in memory while the application runs.
// Changes are saved 100 ms after the last one unless an explicit save comes first. Saves
// replace the file atomically; a file that is not a JSON object is moved aside on load.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace velmora::fw {

using ordered_json = nlohmann::ordered_json;

class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
 public:
  static constexpr std::chrono::milliseconds kAutosaveDelay{100};

  // Loads `path` at once. Use StoreRegistry::open to share one store per file.
  static std::shared_ptr<SettingsStore> load(std::filesystem::path path,
                                             const boost::asio::any_io_executor& executor,
                                             std::chrono::milliseconds autosave = kAutosaveDelay);

  const std::filesystem::path& path() const { return path_; }
  // Where a damaged file was moved on load, if one was.
  std::optional<std::filesystem::path> moved_aside() const;

  std::optional<ordered_json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string key, ordered_json value);
  // Answers whether the key was there.
  bool erase(std::string_view key);
  void clear();
  ordered_json snapshot() const;
  // Reads the file again, replacing what is in memory (the page's reload()).
  void reload();

  // Writes the whole current content now and drops a pending deferred save.
  Result<void> save();

  SettingsStore(std::filesystem::path path, const boost::asio::any_io_executor& executor,
                std::chrono::milliseconds autosave);

 private:
  void read_file_locked();
  void schedule_autosave_locked();

  std::filesystem::path path_;
  std::chrono::milliseconds autosave_delay_;
  mutable std::mutex mutex_;
  ordered_json data_ = ordered_json::object();
  std::optional<std::filesystem::path> moved_aside_;
  boost::asio::steady_timer autosave_timer_;
  std::uint64_t change_generation_ = 0;
  // Saves run one at a time, each writing the content as it stands when it begins.
  std::mutex save_mutex_;
};

// Replaces `path` with `content` through a temporary file in the same folder: written,
// flushed to disk, renamed over the old file. The file is readable by the user only.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content);

class StoreRegistry {
 public:
  explicit StoreRegistry(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // The open store of `path`, or a new one loaded from the file. `path` must be absolute.
  Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& path);

 private:
  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_;
};

}  // namespace velmora::fw
