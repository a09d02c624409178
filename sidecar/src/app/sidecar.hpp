// Everything `velmora-cli serve` runs, held in one object: the services, the event loop and
// the server. Members are built in the order they are declared and destroyed in the reverse
// order, which is the order of shutdown; the work that must end before anything is destroyed
// is stopped first, by the destructor.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/engine.hpp"
#include "app/cli.hpp"
#include "backup/service.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "mcp/manager.hpp"
#include "oauth/signin.hpp"
#include "oauth/tokens.hpp"
#include "providers/http_stream.hpp"
#include "providers/model_discovery.hpp"
#include "remote/access.hpp"
#include "routes/routes.hpp"
#include "store/db.hpp"
#include "store/repository.hpp"
#include "tasks/engine_link.hpp"
#include "tasks/service.hpp"
#include "telegram/bridge.hpp"
#include "terminal/terminals.hpp"

namespace sidecar {

class Sidecar {
 public:
  // Builds the services on `db`, with their files in `folder`, and listens on the address of
  // `options`; throws with the reason when it cannot listen there.
  Sidecar(store::Database& db, const std::filesystem::path& folder, const ServeOptions& options,
          const std::string& username, const std::string& password);
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  std::uint16_t port() const { return server_->port(); }

  // Starts the background work and runs the event loop on every thread until SIGINT or
  // SIGTERM stops it.
  void run();

 private:
  // The destructor's first step, once the event loop has stopped: ends the work under way,
  // which would otherwise reach members already gone.
  void stop();

  // What the event loop's unfinished work still refers to when the loop is destroyed with it:
  // these outlive the loop.
  store::Repository repository_;
  providers::HttpStreamer streamer_;  // its transfers end in stop(), before any member goes
  providers::ModelDiscovery discovery_;
  agent::Engine engine_;
  std::atomic<bool> ready_{false};  // every service is up
  terminal::Terminals terminals_;
  // Keeps a reference to the event loop declared below and uses it only once started.
  remote::RemoteAccess remote_;
  tasks::AgentEngineLink task_engine_;
  oauth::TokenStore tokens_;
  http::Router router_;

  boost::asio::io_context io_;

  // These hold sockets, timers and child processes of the event loop, so they go before it.
  // Like every I/O object of the event loop, the signal set is released before it; it is made
  // once the server listens.
  std::optional<boost::asio::signal_set> signals_;
  // The backup worker's queued work resumes on the event loop, so it is released first.
  backup::BackupService backups_;
  oauth::SignIns signins_;
  mcp::Manager mcp_;
  telegram::Bridge bridge_;
  std::unique_ptr<http::Server> server_;  // made once the routes are in place
  tasks::TaskService tasks_;  // its timers and inotify descriptor go before the event loop
  routes::Services services_;
};

}  // namespace sidecar
