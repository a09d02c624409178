// velmora-cli: the agent server that the desktop shell starts and its interface calls.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "agent/engine.hpp"
#include "agent/tools/blocking.hpp"
#include "app/cli.hpp"
#include "app/log.hpp"
#include "app/memory.hpp"
#include "app/paths.hpp"
#include "http/server.hpp"
#include "mcp/agent_tools.hpp"
#include "oauth/config.hpp"
#include "process/limits.hpp"
#include "providers/catalog.hpp"
#include "routes/routes.hpp"
#include "scrub/scrub.hpp"
#include "store/db.hpp"
#include "tasks/engine_link.hpp"
#include "tasks/service.hpp"
#include "telegram/agent_reply.hpp"

namespace {

using namespace sidecar;
namespace asio = boost::asio;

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

// Where the Telegram chats' sessions are kept: the user's home, else the data folder.
std::string chat_folder(const std::filesystem::path& data_folder) {
  const char* home = std::getenv("HOME");
  std::error_code ec;
  if (home && std::filesystem::path(home).is_absolute() && std::filesystem::is_directory(home, ec))
    return home;
  return data_folder.string();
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

  auto home = data_home();
  if (!home) return fail("cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
  std::filesystem::path folder = *home / "velmora";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  ::chmod(folder.c_str(), 0700);
  std::filesystem::path file = folder / "velmora.db";
  bool fresh = !std::filesystem::exists(file, ec);

  std::unique_ptr<store::Database> db;
  try {
    db = store::Database::open(file, [fresh](int percent) {
      if (fresh) write_stdout_line("sqlite-migration:" + std::to_string(percent));
    });
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  if (fresh) write_stdout_line("sqlite-migration:done");

  store::Repository repository(*db);
  if (int closed = repository.close_interrupted_messages()) {
    log::warn("store", "closed replies left open by an earlier run",
              {{"count", std::to_string(closed)}});
  }
  auto io = std::make_unique<asio::io_context>();
  auto streamer = std::make_unique<providers::HttpStreamer>();
  providers::ModelDiscovery discovery(*streamer);
  agent::Engine engine(repository, *streamer, discovery);
  auto backups = std::make_unique<backup::BackupService>(*db, repository, folder / "backups");
  std::atomic<bool> ready{false};
  terminal::Terminals terminals;
  remote::RemoteAccess remote_access(*io, terminals, remote::page_folder(), folder / "remote");
  tasks::AgentEngineLink task_engine(engine, repository);
  auto task_options = tasks::default_task_options();
  task_options.streamer = streamer.get();
  auto agent_tasks = std::make_unique<tasks::TaskService>(*db, repository, task_engine,
                                                          io->get_executor(), task_options);
  oauth::TokenStore tokens(folder / "oauth");
  auto signins = std::make_unique<oauth::SignIns>(*streamer, tokens, io->get_executor());
  signins->start_refreshing(
      [&repository] { return oauth::with_file_methods(repository.config()); });
  engine.set_sign_in_renewal(
      [&signins](std::string provider_id) { return signins->renew(std::move(provider_id)); });
  auto mcp_servers = std::make_unique<mcp::Manager>(*streamer, io->get_executor());
  engine.add_tools(mcp::agent_tools(*mcp_servers));
  auto bridge = std::make_unique<telegram::Bridge>(
      *streamer, io->get_executor(),
      telegram::agent_responder(repository, engine, discovery, chat_folder(folder)));
  routes::Services services{repository,    engine,       discovery, *backups,     ready,  terminals,
                            remote_access, *agent_tasks, *signins,  *mcp_servers, *bridge};
  http::Router router;
  routes::add_all_routes(router, services);

  std::unique_ptr<http::Server> server;
  try {
    std::string host = options.hostname == "localhost" ? "127.0.0.1" : options.hostname;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), options.port);
    server = std::make_unique<http::Server>(*io, endpoint, router);
  } catch (const boost::system::system_error& error) {
    return fail("cannot listen on " + options.hostname + ":" + std::to_string(options.port) + ": " +
                error.code().message());
  } catch (const std::exception& error) {
    return fail("cannot listen on " + options.hostname + ":" + std::to_string(options.port) + ": " +
                error.what());
  }
  server->start(
      std::make_shared<http::Guard>(username, password, options.hostname, server->port()));

  // Like every I/O object of the io_context, the signal set is released before it.
  std::optional<asio::signal_set> signals(std::in_place, *io, SIGINT, SIGTERM);
  signals->async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    log::info("server", "stopping");
    server->stop();
    io->stop();
  });

  log::info("server", "listening",
            {{"url", "http://" + options.hostname + ":" + std::to_string(server->port())}});
  write_stdout_line("velmora server listening on http://" + options.hostname + ":" +
                    std::to_string(server->port()));

  backups->start_automatic(io->get_executor());
  agent_tasks->start();
  ready = true;

  unsigned count = http::event_loop_threads();
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < count; ++i) threads.emplace_back([&] { io->run(); });
  // libcurl loads now, in the background, and not before: loading it holds the dynamic
  // loader's lock, which starting the threads above would have waited for.
  streamer->load_library();
  io->run();
  for (auto& thread : threads) thread.join();
  engine.stop_all();
  agent::tools::end_blocking_work();
  backups->stop();
  agent_tasks->stop();
  agent_tasks.reset();  // its timers and inotify descriptor go before the event loop
  mcp_servers->kill_all();

  // Terminals and the remote listener end while the event loop still exists.
  remote_access.close();
  terminals.end_all();
  // Provider transfers end first; their sinks still reach the (stopped) io_context.
  streamer.reset();
  server.reset();
  // These hold sockets and child processes of the io_context, so they go before it.
  bridge.reset();
  mcp_servers.reset();
  signins.reset();
  // The backup worker's queued work resumes on the event loop, so it is released first.
  backups.reset();
  signals.reset();
  io.reset();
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
  // A database that fails while the server is being set up (a damaged file, a full disk)
  // ends it with the reason rather than an abort.
  try {
    return serve(std::get<ServeOptions>(command));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}
