#include "sync_cli.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "framework/semver.hpp"
#include "lib/settings_commands.hpp"
#include "logging/logger.hpp"
#include "server/async_event.hpp"
#include "server/child_process.hpp"
#include "server/line_splitter.hpp"
#include "server/sidecar.hpp"
#include "text/text.hpp"

namespace velmora::cli {

namespace {

// Anything whose metadata can be read.
bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  return !error;
}

enum class QueryFailure { CannotRun, NonZeroExit };

struct VersionQuery {
  std::optional<QueryFailure> failure;
  std::string error;  // CannotRun: the run error's text
  std::string text;   // the trimmed standard output
};

VersionQuery query_version(const std::filesystem::path& program,
                           std::chrono::milliseconds time_limit) {
  auto run = server::run_captured(program, {"--version"}, time_limit);
  if (!run) return {QueryFailure::CannotRun, run.error().message, {}};
  if (run->status.code != 0) return {QueryFailure::NonZeroExit, {}, {}};
  std::string decoded = text::utf8_lossy(run->out);
  return {std::nullopt, {}, std::string(text::trim_white_space(decoded))};
}

std::vector<logging::Field> version_fields(const fw::SemVer& installed, const fw::SemVer& bundled) {
  return {logging::Field::debug("cli_version", installed.text()),
          logging::Field::debug("bundled_version", bundled.text())};
}

}  // namespace

std::optional<std::filesystem::path> installed_cli_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !text::is_valid_utf8(home)) return std::nullopt;
  return std::filesystem::path(home) / ".velmora/bin" / "velmora";
}

std::string map_sidecar_version_error(const std::string& error) {
  return "Failed to query bundled CLI version: " + error;
}

fw::Result<void> sync_cli(fw::App& app, std::chrono::milliseconds version_time_limit) {
  auto installed_path = installed_cli_path();
  if (!installed_path || !path_exists(*installed_path)) {
    logging::info(logging::kCli, "No CLI installation found, skipping sync");
    return {};
  }
  auto run_path = installed_cli_path();
  if (!run_path) return fw::fail("Could not determine CLI install path");

  auto installed = query_version(*run_path, version_time_limit);
  if (installed.failure == QueryFailure::CannotRun) {
    return fw::fail("Failed to get CLI version: " + installed.error);
  }
  if (installed.failure == QueryFailure::NonZeroExit) return fw::fail("Failed to get CLI version");
  auto installed_version = fw::SemVer::parse(installed.text);
  if (!installed_version) {
    return fw::fail("Failed to parse CLI version '" + installed.text +
                    "': " + installed_version.error().message);
  }

  auto sidecar_path = server::sidecar_program_path(app);
  if (!sidecar_path) return sidecar_path.error();
  if (!path_exists(*sidecar_path)) {
    return fw::fail("Bundled sidecar not found, cannot determine target version");
  }
  auto bundled = query_version(*sidecar_path, version_time_limit);
  if (bundled.failure == QueryFailure::CannotRun) {
    return fw::fail(map_sidecar_version_error(bundled.error));
  }
  if (bundled.failure == QueryFailure::NonZeroExit) {
    return fw::fail("Bundled CLI failed to report version");
  }
  auto bundled_version = fw::SemVer::parse(bundled.text);
  if (!bundled_version) {
    return fw::fail("Failed to parse bundled CLI version '" + bundled.text +
                    "': " + bundled_version.error().message);
  }

  auto fields = version_fields(*installed_version, *bundled_version);
  // NOLINTNEXTLINE(modernize-use-nullptr): the 0 an ordering is compared with is no pointer.
  if (fw::compare_with_build(*installed_version, *bundled_version) >= 0) {
    logging::info(logging::kCli, "Installed CLI is up to date with bundled, skipping sync", fields);
    return {};
  }
  logging::info(logging::kCli, "Installed CLI is older than bundled, syncing", fields);
  auto synced = install_cli(app);
  if (!synced) return synced.error();
  logging::info(logging::kCli, "Synced installed CLI");
  return {};
}

boost::asio::awaitable<void> sync_cli_task(fw::AppHandle app) {
  // Each version query blocks for up to its time limit. On a worker of the run time it would
  // hold that worker, and, started inline from the start-up task, the sidecar's launch too.
  auto finished = server::AsyncEvent::make();
  try {
    std::thread([app = std::move(app), finished] {
      auto synced = sync_cli(*app);
      if (!synced) logging::error(logging::kLib, "Failed to sync CLI: " + synced.error().message);
      // Set while the thread still holds the application, so the run time is there to resume
      // the waiter.
      finished->set();
    }).detach();
  } catch (const std::system_error& e) {
    logging::error(logging::kLib,
                   std::string("Failed to sync CLI: cannot start the check: ") + e.what());
    co_return;
  }
  co_await finished->wait();
}

}  // namespace velmora::cli
