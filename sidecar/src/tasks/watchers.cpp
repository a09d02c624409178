/*
 * Turns raw inotify events into one trigger per burst of changes. start() adds a watch per folder
 * and spawns read_events(), which cuts each read into records; on_event() matches them to entries
 * and collects names, and the first change of a burst spawns settle(), which waits for quiet and
 * calls the trigger. After start() the entries are worked on from the strand alone, so they need
 * no lock, except `enabled`, which list() may read from another thread.
 */
#include "tasks/watchers.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "app/as_tuple.hpp"
#include "app/log.hpp"

namespace sidecar::tasks {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kQuiet = 500ms;     // a change counts once nothing more came for this long
constexpr auto kLongestWait = 5s;  // a file written without pause still counts this soon
// Later names are left out of the list, but their changes still prolong the wait.
constexpr std::size_t kNamesKept = 20;
// IN_MODIFY keeps a long write from looking quiet before the file is closed; IN_MOVED_TO catches
// the rename by which many editors save.
constexpr std::uint32_t kChanges =
    IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

// A path that does not exist, or cannot be examined, counts as a file: "/srv/in/a.txt" gives
// "/srv/in" whether or not a.txt is there yet.
fs::path Watchers::folder_of(const WatcherConfig& watcher) {
  fs::path path(watcher.path);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return path;
  return path.parent_path();
}

Watchers::Watchers(const asio::any_io_executor& executor, std::vector<WatcherConfig> watchers,
                   Trigger trigger)
    : strand_(asio::make_strand(executor)), inotify_(strand_), trigger_(std::move(trigger)) {
  for (auto& config : watchers) {
    // Held by pointer so that an entry keeps its address: settle() holds a reference to it while
    // suspended.
    auto entry = std::make_unique<Entry>();
    entry->config = std::move(config);
    entry->timer = std::make_unique<asio::steady_timer>(strand_);
    entries_.push_back(std::move(entry));
  }
}

Watchers::~Watchers() {
  boost::system::error_code ignored;
  inotify_.close(ignored);
}

void Watchers::start() {
  bool any = false;
  // Without a watcher that is enabled and watchable no inotify instance is opened.
  for (auto& entry : entries_) any = any || (entry->config.enabled && entry->config.watchable);
  if (!any) return;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    log::error("watchers", "inotify is not available; no watcher runs",
               {{"reason", std::strerror(errno)}});
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) entry->config.enabled = false;
    return;
  }
  // The descriptor now owns fd and closes it; the plain number is used below only to add watches.
  inotify_.assign(fd);
  for (auto& entry : entries_) {
    if (!entry->config.enabled || !entry->config.watchable) continue;
    fs::path path(entry->config.path);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      entry->folder = path;
    } else {
      entry->folder = path.parent_path();
      entry->file_name = path.filename().string();
    }
    // Two watchers on the same folder get the same descriptor from inotify, so a descriptor does
    // not name a single entry.
    entry->descriptor = ::inotify_add_watch(fd, entry->folder.c_str(), kChanges | IN_ONLYDIR);
    if (entry->descriptor < 0) {
      log::warn("watchers", "cannot watch the folder; the watcher stays off",
                {{"watcher", entry->config.id},
                 {"path", entry->folder.string()},
                 {"reason", std::strerror(errno)}});
      std::lock_guard lock(mutex_);
      entry->config.enabled = false;
    }
  }
  // Spawned last, when the folders, file names and descriptors are set, since events are matched
  // against them.
  asio::co_spawn(strand_, read_events(), asio::detached);
}

// Posted to the strand so that closing cannot run in the middle of an event or a settling step. It
// returns before the work is done, so the object must live until then.
void Watchers::stop() {
  asio::post(strand_, [this] {
    boost::system::error_code ignored;
    inotify_.close(ignored);
    for (auto& entry : entries_) entry->timer->cancel();
  });
}

std::vector<WatcherConfig> Watchers::list() const {
  std::lock_guard lock(mutex_);
  std::vector<WatcherConfig> out;
  for (const auto& entry : entries_) out.push_back(entry->config);
  return out;
}

asio::awaitable<void> Watchers::read_events() {
  // Aligned because the records are read in place as inotify_event. The kernel writes whole
  // records only, so none is split between two reads.
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    auto [ec, size] = co_await inotify_.async_read_some(asio::buffer(buffer), kTuple);
    if (ec) {
      // These two are how a closed descriptor ends the read, the normal way to stop, so they are
      // not logged.
      if (ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor)
        log::warn("watchers", "reading the changes failed", {{"reason", ec.message()}});
      co_return;
    }
    for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
      on_event_at(buffer + at, at);
    }
  }
}

// One event read from `record`; moves `at` past it. (An inotify_event cannot live in a
// coroutine frame: it ends in a flexible array.)
void Watchers::on_event_at(const char* record, std::size_t& at) {
  const auto* event = reinterpret_cast<const inotify_event*>(record);
  std::string name;
  // `len` counts the zero padding after the name, so the text ends at the first zero, while the
  // step to the next record uses the full length: "a.txt" with a `len` of 16 moves `at` by 32.
  if (event->len > 0) name.assign(event->name, ::strnlen(event->name, event->len));
  at += sizeof(inotify_event) + event->len;
  on_event(event->wd, event->mask, name);
}

void Watchers::on_event(int descriptor, std::uint32_t mask, const std::string& name) {
  // No break on a match, as several entries may share the descriptor.
  for (auto& entry : entries_) {
    if (entry->descriptor != descriptor) continue;
    // The kernel has dropped the watch, for instance because the folder was deleted. Clearing the
    // descriptor keeps a later event from matching this entry.
    if (mask & IN_IGNORED) {
      log::warn("watchers", "the watched folder went away; the watcher stops",
                {{"watcher", entry->config.id}});
      entry->descriptor = -1;
      std::lock_guard lock(mutex_);
      entry->config.enabled = false;
      continue;
    }
    if (!(mask & kChanges)) continue;
    if (!entry->file_name.empty() && name != entry->file_name) continue;
    auto now = std::chrono::steady_clock::now();
    std::string changed = name.empty() ? entry->folder.string() : (entry->folder / name).string();
    if (entry->changed.size() < kNamesKept &&
        std::find(entry->changed.begin(), entry->changed.end(), changed) == entry->changed.end()) {
      entry->changed.push_back(changed);
    }
    entry->quiet_until = now + kQuiet;
    // One settle() per entry at a time, since they would share its timer. Later changes only move
    // `quiet_until`; `first` stays at the burst's start so that the longest wait can run out.
    if (!entry->settling) {
      entry->settling = true;
      entry->first = now;
      asio::co_spawn(strand_, settle(*entry), asio::detached);
    }
  }
}

// Changes at 0, 300 and 700 ms move the end to 500, 800 and 1200 ms; the timer wakes at 500 and at
// 800, finds the end moved each time, and the trigger runs at 1200. Writes that never pause are
// cut off at 5000 ms.
asio::awaitable<void> Watchers::settle(Entry& entry) {
  for (;;) {
    auto until = std::min(entry.quiet_until, entry.first + kLongestWait);
    if (std::chrono::steady_clock::now() >= until) break;
    entry.timer->expires_at(until);
    auto [ec] = co_await entry.timer->async_wait(kTuple);
    // The timer was cancelled by stop(): the burst ends without a trigger.
    if (ec) {
      entry.settling = false;
      co_return;
    }
  }
  entry.settling = false;
  std::vector<std::string> changed;
  // Emptied before the trigger runs, so the next burst starts with its own list.
  changed.swap(entry.changed);
  try {
    trigger_(entry.config, changed);
  } catch (const std::exception& error) {
    // Caught here because a detached coroutine would drop the exception without a trace.
    log::warn("watchers", "a watcher's trigger failed",
              {{"watcher", entry.config.id}, {"reason", error.what()}});
  }
}

}  // namespace sidecar::tasks
