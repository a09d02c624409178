/*
 * Wires the services together, listens for HTTP requests and runs one event loop until a signal
 * ends it. The constructor builds everything and leaves its asynchronous work pending; run()
 * starts the backup and task work, then gives the loop the calling thread and any extra ones. The
 * signal handler stops the server and the loop, which lets run() return, and the destructor ends
 * the work that still uses the services. The services hold references to one another, so the order
 * of declaration matters as much as the order of calls.
 */
#include "app/sidecar.hpp"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/tools/blocking.hpp"
#include "app/log.hpp"
#include "mcp/agent_tools.hpp"
#include "oauth/config.hpp"
#include "telegram/agent_reply.hpp"

namespace sidecar {
namespace {

namespace asio = boost::asio;

// Where the Telegram chats' sessions are kept: the user's home, else the data folder.
std::string chat_folder(const std::filesystem::path& data_folder) {
  const char* home = std::getenv("HOME");
  std::error_code ec;
  if (home && std::filesystem::path(home).is_absolute() && std::filesystem::is_directory(home, ec))
    return home;
  return data_folder.string();
}

tasks::TaskOptions task_options(providers::HttpStreamer& streamer) {
  auto options = tasks::default_task_options();
  options.streamer = &streamer;
  return options;
}

std::unique_ptr<http::Server> listen(asio::io_context& io, const ServeOptions& options,
                                     const http::Router& router) {
  std::string address = options.hostname + ":" + std::to_string(options.port);
  try {
    // make_address() reads numeric addresses and looks up no names, so localhost is translated
    // here; another host name ends in the error below.
    std::string host = options.hostname == "localhost" ? "127.0.0.1" : options.hostname;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), options.port);
    return std::make_unique<http::Server>(io, endpoint, router);
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error("cannot listen on " + address + ": " + error.code().message());
  } catch (const std::exception& error) {
    throw std::runtime_error("cannot listen on " + address + ": " + error.what());
  }
}

}  // namespace

Sidecar::Sidecar(store::Database& db, const std::filesystem::path& folder,
                 const ServeOptions& options, const std::string& username,
                 const std::string& password)
    : repository_(db),
      discovery_(streamer_),
      engine_(repository_, streamer_, discovery_),
      remote_(io_, terminals_, remote::page_folder(), folder / "remote"),
      task_engine_(engine_, repository_),
      tokens_(folder / "oauth"),
      backups_(db, repository_, folder / "backups"),
      signins_(streamer_, tokens_, io_.get_executor()),
      mcp_(streamer_, io_.get_executor()),
      bridge_(streamer_, io_.get_executor(),
              telegram::agent_responder(repository_, engine_, discovery_, chat_folder(folder))),
      tasks_(db, repository_, task_engine_, io_.get_executor(), task_options(streamer_)),
      services_{repository_, engine_, discovery_, backups_, ready_, terminals_,
                remote_,     tasks_,  signins_,   mcp_,     bridge_} {
  signins_.start_refreshing([this] { return oauth::with_file_methods(repository_.config()); });
  engine_.set_sign_in_renewal(
      [this](std::string provider_id) { return signins_.renew(std::move(provider_id)); });
  engine_.add_tools(mcp::agent_tools(mcp_));
  routes::add_all_routes(router_, services_);

  server_ = listen(io_, options, router_);
  // The guard needs the server's port, so it can only be made after listen() has returned.
  server_->start(
      std::make_shared<http::Guard>(username, password, options.hostname, server_->port()));
  // The pending wait counts as work for the loop, so io_.run() does not return while the server is
  // idle.
  signals_.emplace(io_, SIGINT, SIGTERM);
  signals_->async_wait([this](const boost::system::error_code& error, int) {
    // A cancelled wait arrives with an error and must not stop the loop.
    if (error) return;
    log::info("server", "stopping");
    server_->stop();
    io_.stop();
  });
}

Sidecar::~Sidecar() {
  stop();
}

void Sidecar::run() {
  backups_.start_automatic(io_.get_executor());
  tasks_.start();
  // Set before the loop gets its threads, so no handler they run finds the services unready.
  ready_ = true;

  unsigned count = http::event_loop_threads();
  std::vector<std::thread> threads;
  // The calling thread is one of the count: with 4, three are started here and the fourth is the
  // io_.run() below.
  for (unsigned i = 1; i < count; ++i) threads.emplace_back([this] { io_.run(); });
  // libcurl loads now, in the background, and not before: loading it holds the dynamic
  // loader's lock, which starting the threads above would have waited for.
  streamer_.load_library();
  io_.run();
  for (auto& thread : threads) thread.join();
}

void Sidecar::stop() {
  engine_.stop_all();
  agent::tools::end_blocking_work();
  // Joins the backup worker, so no copy or restore is using the database or the repository once
  // this returns.
  backups_.stop();
  tasks_.stop();
  mcp_.kill_all();
  // Terminals and the remote listener end while the event loop still exists.
  remote_.close();
  terminals_.end_all();
  // Provider transfers end before anything is destroyed; their sinks still reach the
  // (stopped) event loop.
  streamer_.stop();
}

}  // namespace sidecar
