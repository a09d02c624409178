// Backups of the sidecar's database and their restore. Copies use SQLite's online backup in
// small steps through the live connection, taking the database's lock for one step at a time,
// so requests go on while a copy is written. Every copy and restore runs on one worker thread
// of its own: one at a time, in the order asked, never on a request thread. A copy is written
// beside its final name, stripped of provider keys, checked, and only then renamed, so a
// listed backup is always whole.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "backup/files.hpp"
#include "store/copies.hpp"
#include "store/db.hpp"
#include "store/repository.hpp"

namespace sidecar::backup {

struct RestoreOutcome {
  BackupInfo restored;
  BackupInfo safety;  // the copy of the live database made just before
};

// The configuration member `provider` as a backup keeps it: without any `apiKey`.
json without_provider_keys(json providers);
// The configuration member `mcp` as a backup keeps it: without any server's `env` or `headers`.
json without_mcp_secrets(json servers);

class BackupService {
 public:
  // Brings a restored database up to the latest schema; caller holds the database's lock.
  using Upgrade = std::function<void(store::Database&)>;

  // `upgrade` is Database::upgrade unless a test gives another.
  BackupService(store::Database& db, store::Repository& repository, fs::path default_folder,
                Upgrade upgrade = {});
  ~BackupService();
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  // The folder a request names, else the configured `backup_path`, else the default (made on
  // first use, 0700). Throws BackupError(BadRequest) for a folder that is not usable.
  fs::path folder_for(const std::optional<std::string>& requested);

  // Completes once the copy exists and was checked. A folder that is not usable throws at once.
  boost::asio::awaitable<BackupInfo> back_up(const std::optional<std::string>& requested);
  // Restores the backup of exactly this time from the sidecar's folder, after a safety copy of
  // the live database; the configuration (provider keys included) stays as it is now. A backup
  // that fails its check (integrity, a known schema version and exactly that version's schema
  // objects) throws BackupError(BadRequest) before anything is replaced; when bringing it up to
  // date fails, the safety copy is put back and BackupError(Failed) says why.
  boost::asio::awaitable<RestoreOutcome> restore(std::int64_t timestamp);

  // {backup_path, valid, last_backup?, size?, count}; for a folder that cannot be used (gone,
  // relative) {backup_path: as named, valid: false, count: 0, error}.
  json status(const std::optional<std::string>& requested);
  // The sidecar folder's backups, newest first; none while its folder cannot be used.
  std::vector<BackupInfo> list();

  // The automatic backup: made unless `autobackup` is false, when the sidecar's folder holds
  // no backup of its own younger than a day. Nothing when none is due.
  boost::asio::awaitable<std::optional<BackupInfo>> run_automatic();
  // Checks run_automatic a minute after start and then every hour.
  void start_automatic(const boost::asio::any_io_executor& executor);
  // Ends a running copy early and waits for the worker; nothing runs afterwards.
  void stop();

 private:
  boost::asio::awaitable<void> automatic_loop();
  // On the worker. With `hold`, returns with the database's lock held in it (taken for the
  // copy's last step), so nothing is written between the copy and what the caller does next.
  BackupInfo copy(const fs::path& folder, std::unique_lock<std::mutex>* hold = nullptr);
  RestoreOutcome restore_on_worker(std::int64_t timestamp);
  // Replaces the live database with the copy `source`, brings it up to date and writes
  // `live_config` back; caller holds the database's lock.
  void replace_live(store::CopyFile& source, const json& live_config, const Upgrade& upgrade);
  std::int64_t next_timestamp(const fs::path& folder);
  // The configuration's backup_path as stored, empty when there is none.
  std::string configured_folder();

  store::Database& db_;
  store::Repository& repository_;
  fs::path default_folder_;
  Upgrade upgrade_;
  std::atomic<bool> stopping_{false};
  std::int64_t last_timestamp_ = 0;  // worker only
  boost::asio::thread_pool worker_{1};
};

}  // namespace sidecar::backup
