#include "backup/service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "app/log.hpp"
#include "store/copies.hpp"

namespace sidecar::backup {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kFirstAutomaticCheck = 60s;
constexpr auto kAutomaticCheckEvery = 1h;
constexpr std::int64_t kAutomaticInterval = 24LL * 3600 * 1000;

BackupError failed(const std::string& message) {
  return BackupError(BackupError::Kind::Failed, message);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A copy's own file, opened; the store's failures of a copy are the backup's.
store::CopyFile open_copy(const fs::path& file, store::CopyFile::Mode mode) {
  try {
    return store::CopyFile(file, mode);
  } catch (const store::DbError& error) {
    throw failed(error.what());
  }
}

void sync_path(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A file removed, with a journal of it, when this goes.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(path.string() + "-journal", ec);
  }
};

void check_integrity(store::CopyFile& copy, const fs::path& file) {
  if (auto problem = copy.integrity_problem())
    throw failed("the copy " + file.string() + " did not pass its check: " + *problem);
}

// Makes the copy a backup: a plain file (no write-ahead log), without provider keys or MCP
// servers' secrets or any remnant of them in free space, marked as ours, and checked whole.
void finish_copy(store::CopyFile& copy, const fs::path& file) {
  copy.use_rollback_journal();
  copy.rewrite_config("provider", without_provider_keys);
  copy.rewrite_config("mcp", without_mcp_secrets);
  copy.set_application_id(kApplicationId);
  // Rewrites every page, so no deleted key survives in free or unused space.
  copy.vacuum();
  check_integrity(copy, file);
  copy.close();
}

// Runs `work` on the worker and resumes the awaiting caller with its result or exception.
// Not a coroutine itself, so no lambda with captures is a temporary of a co_await expression
// (the coroutine rule, docs/ARCHITECTURE.md).
template <typename F>
auto on_worker(asio::thread_pool& worker, F work) -> asio::awaitable<decltype(work())> {
  using Result = decltype(work());
  return asio::co_spawn(
      worker.get_executor(),
      [work = std::move(work)]() mutable -> asio::awaitable<Result> { co_return work(); },
      asio::use_awaitable);
}

}  // namespace

json without_provider_keys(json providers) {
  if (!providers.is_object()) return providers;
  for (auto& [id, entry] : providers.items()) {
    if (!entry.is_object()) continue;
    auto options = entry.find("options");
    if (options != entry.end() && options->is_object()) options->erase("apiKey");
  }
  return providers;
}

json without_mcp_secrets(json servers) {
  if (!servers.is_object()) return servers;
  for (auto& [name, entry] : servers.items()) {
    if (!entry.is_object()) continue;
    entry.erase("env");
    entry.erase("headers");
  }
  return servers;
}

BackupService::BackupService(store::Database& db, store::Repository& repository,
                             fs::path default_folder, Upgrade upgrade)
    : db_(db),
      repository_(repository),
      default_folder_(std::move(default_folder)),
      upgrade_(upgrade ? std::move(upgrade)
                       : Upgrade([](store::Database& live) { live.upgrade(); })) {}

BackupService::~BackupService() {
  stop();
}

void BackupService::stop() {
  stopping_ = true;
  worker_.stop();
  worker_.join();
}

fs::path BackupService::folder_for(const std::optional<std::string>& requested) {
  if (requested) {
    if (auto folder = named_folder(*requested, "backupDir")) return *folder;
  }
  json config = repository_.config();
  if (auto path = config.find("backup_path"); path != config.end() && path->is_string()) {
    if (auto folder = named_folder(path->get<std::string>(), "The backup folder (backup_path)"))
      return *folder;
  }
  std::error_code ec;
  fs::create_directories(default_folder_, ec);
  if (ec) throw failed("cannot create " + default_folder_.string() + ": " + ec.message());
  ::chmod(default_folder_.c_str(), 0700);
  return default_folder_;
}

std::int64_t BackupService::next_timestamp(const fs::path& folder) {
  std::int64_t timestamp = std::max(now_ms(), last_timestamp_ + 1);
  std::error_code ec;
  while (fs::exists(folder / file_name(timestamp), ec) ||
         fs::exists(folder / partial_name(timestamp), ec)) {
    ++timestamp;
  }
  last_timestamp_ = timestamp;
  return timestamp;
}

BackupInfo BackupService::copy(const fs::path& folder, std::unique_lock<std::mutex>* hold) {
  std::int64_t timestamp = next_timestamp(folder);
  fs::path target = folder / file_name(timestamp);
  fs::path partial = folder / partial_name(timestamp);
  RemovedAtEnd cleanup{partial};  // renamed away when the copy succeeds

  auto copy = open_copy(partial, store::CopyFile::Mode::create);
  try {
    copy.copy_from(db_, stopping_, hold);
    finish_copy(copy, partial);
  } catch (const store::DbError& error) {
    throw failed(error.what());
  }
  ::chmod(partial.c_str(), 0600);
  sync_path(partial, O_RDONLY);
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) throw failed("cannot name the copy " + target.string() + ": " + ec.message());
  sync_path(folder, O_RDONLY | O_DIRECTORY);
  if (!is_own_backup(target)) throw failed("the copy " + target.string() + " cannot be read back");
  auto size = fs::file_size(target, ec);
  log::info("backup", "backup written", {{"path", target.string()}});
  return BackupInfo{timestamp, target, ec ? 0 : size, 1};
}

asio::awaitable<BackupInfo> BackupService::back_up(const std::optional<std::string>& requested) {
  fs::path folder = folder_for(requested);
  return on_worker(worker_, [this, folder] {
    BackupInfo made = copy(folder);
    apply_retention(folder, kKeepNewest);
    return made;
  });
}

RestoreOutcome BackupService::restore_on_worker(std::int64_t timestamp) {
  fs::path folder = folder_for(std::nullopt);
  std::optional<BackupInfo> chosen;
  for (const auto& backup : list_backups(folder)) {
    if (backup.timestamp == timestamp) chosen = backup;
  }
  if (!chosen) {
    throw BackupError(BackupError::Kind::NotFound, "No backup of that time in " + folder.string());
  }
  // The backup is checked in a private copy beside the live database, and that copy is what
  // is swapped in: nothing of the file is used before it passed, and whoever can write to the
  // backup folder cannot change it between the check and the swap.
  fs::path live;
  {
    auto lock = db_.lock();
    live = db_.file();
  }
  RemovedAtEnd scratch{(live.empty() ? folder / "velmora.db" : live).string() + ".restore"};
  std::error_code ec;
  fs::remove(scratch.path.string() + "-journal", ec);
  fs::copy_file(chosen->path, scratch.path, fs::copy_options::overwrite_existing, ec);
  if (ec) throw failed("cannot copy " + chosen->path.string() + ": " + ec.message());
  ::chmod(scratch.path.c_str(), 0600);
  auto source = open_copy(scratch.path, store::CopyFile::Mode::read_only);
  auto refused = [](const std::string& why) {
    return BackupError(BackupError::Kind::BadRequest, "The backup cannot be restored: it " + why);
  };
  if (auto problem = source.foreign_schema_problem()) throw refused(*problem);
  if (auto problem = source.integrity_problem())
    throw refused("did not pass its check: " + *problem);

  // From the last step of the safety copy to the end of the restore nothing else is written.
  std::unique_lock<std::mutex> held;
  BackupInfo safety = copy(folder, &held);
  json live_config = store::read_config(db_);
  try {
    replace_live(source, live_config, upgrade_);
  } catch (const std::exception& error) {
    std::string reason = error.what();
    log::warn("backup", "restore failed, putting the safety copy back", {{"reason", reason}});
    try {
      store::CopyFile before(safety.path, store::CopyFile::Mode::read_only);
      // A copy of the live database just made: it needs no upgrade.
      replace_live(before, live_config, nullptr);
    } catch (const std::exception& second) {
      log::error("backup", "putting the safety copy back failed", {{"reason", second.what()}});
      throw failed("The backup could not be restored (" + reason +
                   "), and putting back the data from before failed too (" + second.what() +
                   "); the safety copy is " + safety.path.string());
    }
    throw failed("The backup could not be restored (" + reason +
                 "); the data from before it was put back from the safety copy");
  }
  held.unlock();
  log::info("backup", "backup restored", {{"path", chosen->path.string()}});
  apply_retention(folder, kKeepNewest);
  return RestoreOutcome{*chosen, safety};
}

void BackupService::replace_live(store::CopyFile& source, const json& live_config,
                                 const Upgrade& upgrade) {
  store::replace_live(db_, source);
  if (upgrade) upgrade(db_);
  store::replace_config(db_, live_config);
}

asio::awaitable<RestoreOutcome> BackupService::restore(std::int64_t timestamp) {
  return on_worker(worker_, [this, timestamp] { return restore_on_worker(timestamp); });
}

json BackupService::status(const std::optional<std::string>& requested) {
  fs::path folder;
  try {
    folder = folder_for(requested);
  } catch (const BackupError& error) {
    if (error.kind != BackupError::Kind::BadRequest) throw;
    // A folder named but unusable (a removed drive, say) is a state to show, not a bad request.
    return {{"backup_path", requested ? *requested : configured_folder()},
            {"valid", false},
            {"count", 0},
            {"error", error.what()}};
  }
  auto backups = list_backups(folder);
  json out = {{"backup_path", folder.string()},
              {"valid", ::access(folder.c_str(), W_OK | X_OK) == 0},
              {"count", backups.size()}};
  if (!backups.empty()) {
    out["last_backup"] = backups.front().timestamp;
    out["size"] = backups.front().size;
  }
  return out;
}

std::vector<BackupInfo> BackupService::list() {
  try {
    return list_backups(folder_for(std::nullopt));
  } catch (const BackupError& error) {
    if (error.kind != BackupError::Kind::BadRequest) throw;
    return {};  // the folder is gone: none of its backups can be listed
  }
}

std::string BackupService::configured_folder() {
  json config = repository_.config();
  auto path = config.find("backup_path");
  return path != config.end() && path->is_string() ? path->get<std::string>() : "";
}

asio::awaitable<std::optional<BackupInfo>> BackupService::run_automatic() {
  json config = repository_.config();
  if (auto flag = config.find("autobackup"); flag != config.end() && *flag == false)
    co_return std::nullopt;
  std::optional<std::string> folder = folder_for(std::nullopt).string();
  auto backups = list_backups(*folder);
  if (!backups.empty() && now_ms() - backups.front().timestamp < kAutomaticInterval)
    co_return std::nullopt;
  co_return co_await back_up(folder);
}

asio::awaitable<void> BackupService::automatic_loop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(kFirstAutomaticCheck);
  for (;;) {
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || stopping_) co_return;
    try {
      co_await run_automatic();
    } catch (const std::exception& error) {
      log::warn("backup", "automatic backup failed", {{"reason", error.what()}});
    }
    timer.expires_after(kAutomaticCheckEvery);
  }
}

void BackupService::start_automatic(const asio::any_io_executor& executor) {
  asio::co_spawn(executor, automatic_loop(), asio::detached);
}

}  // namespace sidecar::backup
