/*
 * Holds each settings file as a JSON object in memory and writes it back whole. A change through
 * set(), erase() or clear() restarts the store's timer, and when that runs out save() turns the
 * content into text under mutex_ and writes it with only save_mutex_ held, so readers do not wait
 * for the disk. change_generation_ tells a timer handler whether its change is still the latest.
 * StoreRegistry shares one store per normalized path, so users of a file see the same content.
 */
#include "store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace velmora::fw {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

// A name beside `path` for its damaged content, unique per second and attempt.
fs::path aside_name(const fs::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path candidate = path;
  candidate += std::string(".corrupt-") + stamp;
  // If the stamped name is taken, -1, -2 and so on are appended until one is free.
  for (int n = 1; fs::exists(candidate); ++n) {
    candidate = path;
    candidate += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

SettingsStore::SettingsStore(fs::path path, const boost::asio::any_io_executor& executor,
                             std::chrono::milliseconds autosave)
    : path_(std::move(path)), autosave_delay_(autosave), autosave_timer_(executor) {}

std::shared_ptr<SettingsStore> SettingsStore::load(fs::path path,
                                                   const boost::asio::any_io_executor& executor,
                                                   std::chrono::milliseconds autosave) {
  auto store = std::make_shared<SettingsStore>(std::move(path), executor, autosave);
  // Nobody else has the store yet; the lock keeps the rule that functions ending in _locked run
  // with mutex_ held.
  std::lock_guard lock(store->mutex_);
  store->read_file_locked();
  return store;
}

void SettingsStore::read_file_locked() {
  data_ = ordered_json::object();
  std::error_code ec;
  if (!fs::is_regular_file(path_, ec)) return;  // missing, or not a file: an empty store
  std::ifstream in(path_, std::ios::binary);
  std::stringstream text;
  if (!(text << in.rdbuf()) && in.bad()) return;  // unreadable: an empty store, left alone
  in.close();
  // Without exceptions, malformed text yields a discarded value, for which is_object() is false,
  // so it takes the same path as valid JSON of another kind, such as an array.
  auto parsed = ordered_json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    data_ = std::move(parsed);
    return;
  }
  // Keep what the user had instead of overwriting it with the next save.
  fs::path aside = aside_name(path_);
  fs::rename(path_, aside, ec);
  if (!ec) moved_aside_ = aside;
}

std::optional<fs::path> SettingsStore::moved_aside() const {
  std::lock_guard lock(mutex_);
  return moved_aside_;
}

std::optional<ordered_json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = data_.find(key);
  if (found == data_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released and the store changes.
  return *found;
}

bool SettingsStore::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

void SettingsStore::set(std::string key, ordered_json value) {
  std::lock_guard lock(mutex_);
  data_[std::move(key)] = std::move(value);
  schedule_autosave_locked();
}

bool SettingsStore::erase(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = data_.find(key);
  bool had = found != data_.end();
  if (had) data_.erase(found);
  schedule_autosave_locked();
  return had;
}

void SettingsStore::clear() {
  std::lock_guard lock(mutex_);
  data_ = ordered_json::object();
  schedule_autosave_locked();
}

ordered_json SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

void SettingsStore::reload() {
  std::lock_guard lock(mutex_);
  read_file_locked();
}

// Needs mutex_ held, which also guards the timer. Setting a new expiry cancels the earlier wait,
// so a burst of changes ends in one save, counted from the last. The handler holds only a weak
// pointer, so a pending save does not keep the store alive.
void SettingsStore::schedule_autosave_locked() {
  std::uint64_t generation = ++change_generation_;
  autosave_timer_.expires_after(autosave_delay_);
  autosave_timer_.async_wait([weak = weak_from_this(), generation](boost::system::error_code ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // Cancelling cannot call back a handler that is already queued with success; the generation
      // catches that one. The lock ends with this block because save() takes mutex_ itself and the
      // mutex is not recursive.
      if (generation != self->change_generation_) return;  // a later change or save took over
    }
    (void)self->save();
  });
}

Result<void> SettingsStore::save() {
  // Taken before mutex_ and held through the write, so an older content cannot land on top of a
  // newer one.
  std::lock_guard save_lock(save_mutex_);
  std::string content;
  {
    std::lock_guard lock(mutex_);
    ++change_generation_;  // the deferred save is dropped
    autosave_timer_.cancel();
    content = data_.dump(2);
  }
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return fail("failed to create " + path_.parent_path().string() + ": " + ec.message());
  return write_file_atomically(path_, content);
}

Result<void> write_file_atomically(const fs::path& path, std::string_view content) {
  // Process id and counter together keep concurrent writers, in this process or another, from
  // sharing a temporary name; O_EXCL refuses one that exists.
  static std::atomic<unsigned> counter{0};
  fs::path temporary = path;
  temporary += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("failed to create " + temporary.string() + ": " + errno_text(errno));
  auto abandon = [&](const std::string& what) -> Result<void> {
    // Saved first, since close() and unlink() may change errno.
    int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(what + " " + temporary.string() + ": " + errno_text(error));
  };
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return abandon("failed to write");
    }
    // write() may take only part: of 5000 bytes with 4096 written, 904 remain for the next round.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Must come before the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(fd) != 0) return abandon("failed to flush");
  // Does not go through abandon(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail("failed to close " + temporary.string() + ": " + errno_text(error));
  }
  // Within one folder the rename replaces the file in a single step, so a reader finds either the
  // old content or the new.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail("failed to replace " + path.string() + ": " + errno_text(error));
  }
  // Make the rename itself durable.
  if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::shared_ptr<SettingsStore>> StoreRegistry::open(const fs::path& path) {
  if (!path.is_absolute()) return fail("store path is not absolute: " + path.string());
  // Makes /a/./b.json and /a/b.json one key. This works on the text alone and does not follow
  // symbolic links.
  fs::path key = path.lexically_normal();
  std::lock_guard lock(mutex_);
  if (auto found = stores_.find(key); found != stores_.end()) return found->second;
  // Loaded with the registry's lock held, so two callers cannot both create a store for one file.
  // The map then keeps it alive as long as the registry.
  auto store = SettingsStore::load(key, executor_);
  stores_.emplace(key, store);
  return store;
}

}  // namespace velmora::fw
