// The route table, one family per file.
#pragma once

#include <atomic>

#include "agent/engine.hpp"
#include "backup/service.hpp"
#include "http/router.hpp"
#include "providers/model_discovery.hpp"
#include "remote/access.hpp"
#include "store/repository.hpp"
#include "tasks/service.hpp"
#include "terminal/terminals.hpp"

namespace sidecar::routes {

// The services the routes work with, held by reference: each must be given when the struct is made
// and none is owned here. Some handlers keep a reference to this struct itself, others to a single
// member, so both the struct and its services must outlive the router.
struct Services {
  store::Repository& repository;
  agent::Engine& engine;
  providers::ModelDiscovery& discovery;
  backup::BackupService& backups;
  const std::atomic<bool>& ready;  // set once every service is up; health answers 503 before
  terminal::Terminals& terminals;
  remote::RemoteAccess& remote;
  tasks::TaskService& tasks;
};

void add_global_routes(http::Router& router, Services& services);
void add_session_routes(http::Router& router, Services& services);
void add_agent_routes(http::Router& router, Services& services);
void add_knowledge_routes(http::Router& router, Services& services);
void add_config_routes(http::Router& router, Services& services);
void add_backup_routes(http::Router& router, Services& services);
void add_file_routes(http::Router& router, Services& services);
void add_git_routes(http::Router& router, Services& services);
void add_pty_routes(http::Router& router, Services& services);
void add_remote_routes(http::Router& router, Services& services);
void add_task_routes(http::Router& router, Services& services);

// Calls each family declared above once. A new family needs its declaration and a call here.
inline void add_all_routes(http::Router& router, Services& services) {
  add_global_routes(router, services);
  add_session_routes(router, services);
  add_agent_routes(router, services);
  add_knowledge_routes(router, services);
  add_config_routes(router, services);
  add_backup_routes(router, services);
  add_file_routes(router, services);
  add_git_routes(router, services);
  add_pty_routes(router, services);
  add_remote_routes(router, services);
  add_task_routes(router, services);
}

// A handler that finishes without waiting on anything.
template <typename F>
http::Handler sync(F body) {
  // The body is copied into the handler and runs to its end without suspending, so slow work in it
  // holds up the thread. Its exceptions, HttpError among them, leave through the awaitable. It
  // must be callable as const.
  return [body](http::Context& context) -> http::asio::awaitable<http::Reply> {
    co_return body(context);
  };
}

}  // namespace sidecar::routes
