// velmora-cli: the agent server that the desktop shell starts and its interface calls.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/cli.hpp"
#include "app/log.hpp"
#include "app/memory.hpp"
#include "app/paths.hpp"
#include "app/sidecar.hpp"
#include "process/limits.hpp"
#include "providers/catalog.hpp"
#include "scrub/scrub.hpp"
#include "store/db.hpp"
#include "store/repository.hpp"

namespace {

using namespace sidecar;

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

// Migration lines are read by the shell while it waits; they bypass the log queue so that
// none is dropped and each arrives at once.
void write_stdout_line(const std::string& line) {
  std::string text = line + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

int fail(const std::string& message) {
  log::error("server", "cannot start", {{"reason", message}});
  // The log's writer is drained first and the line goes out in one write, so the two never
  // interleave on standard error.
  log::shutdown();
  std::cerr << ("velmora-cli: " + message + "\n") << std::flush;
  return kFailureStatus;
}

// The data folder, made when missing and the user's alone.
std::filesystem::path data_folder() {
  auto home = data_home();
  if (!home)
    throw std::runtime_error("cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
  std::filesystem::path folder = *home / "velmora";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
  ::chmod(folder.c_str(), 0700);
  return folder;
}

// Opens (and on first use sets up) the database, telling the waiting shell how far a fresh
// one's set-up is, and closes the replies that an earlier run left open.
std::unique_ptr<store::Database> open_database(const std::filesystem::path& file) {
  std::error_code ec;
  bool fresh = !std::filesystem::exists(file, ec);
  auto db = store::Database::open(file, [fresh](int percent) {
    if (fresh) write_stdout_line("sqlite-migration:" + std::to_string(percent));
  });
  if (fresh) write_stdout_line("sqlite-migration:done");
  if (int closed = store::Repository(*db).close_interrupted_messages()) {
    log::warn("store", "closed replies left open by an earlier run",
              {{"count", std::to_string(closed)}});
  }
  return db;
}

int serve(const ServeOptions& options) {
  const char* password = std::getenv("VELMORA_SERVER_PASSWORD");
  if (!password || !*password) {
    std::cerr << "velmora-cli: VELMORA_SERVER_PASSWORD is missing or empty; the server does "
                 "not run without a password"
              << std::endl;
    return kUsageStatus;
  }
  const char* username_env = std::getenv("VELMORA_SERVER_USERNAME");
  if (username_env && !*username_env) {
    std::cerr << "velmora-cli: VELMORA_SERVER_USERNAME is empty" << std::endl;
    return kUsageStatus;
  }
  std::string username = username_env ? username_env : "velmora";
  scrub::add_known(password);
  scrub::add_known_from_environment(providers::kKeyVariables);

  log::init(options.print_logs, options.log_level);
  std::filesystem::path folder = data_folder();
  auto db = open_database(folder / "velmora.db");
  {
    Sidecar sidecar(*db, folder, options, username, password);
    std::string url = "http://" + options.hostname + ":" + std::to_string(sidecar.port());
    log::info("server", "listening", {{"url", url}});
    write_stdout_line("velmora server listening on " + url);
    sidecar.run();
  }
  log::shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  memory::set_up();
  // Files and folders this program makes are the user's alone (the database holds keys).
  remember_user_umask(::umask(077));
  // A reader that closed its end of a pipe must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  Command command = parse_command_line(args);
  if (std::holds_alternative<ShowVersion>(command)) {
    std::cout << kVersion << std::endl;
    return 0;
  }
  if (std::holds_alternative<ShowHelp>(command)) {
    std::cout << usage_text();
    return 0;
  }
  if (auto* error = std::get_if<UsageError>(&command)) {
    std::cerr << "velmora-cli: " << error->message << "\n" << usage_text();
    return kUsageStatus;
  }
  // Every connection holds a descriptor; the soft limit's usual 1024 would let idle clients
  // use them all up, while the hard limit allows many more.
  process::raise_descriptor_limit();
  // A start that fails (no data folder, a damaged database or a full disk, a port in use) and
  // a database that fails while the server is being set up end it with the reason rather than
  // an abort.
  try {
    return serve(std::get<ServeOptions>(command));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}
