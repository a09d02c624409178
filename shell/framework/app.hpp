// The application core every part of the shell reaches through an AppHandle: identity,
// folders, managed state, events, settings stores and the asynchronous run time.
// The window layer attaches itself to it when the desktop starts.
#pragma once

#include <memory>
#include <string>

#include "events.hpp"
#include "paths.hpp"
#include "runtime.hpp"
#include "state.hpp"
#include "store.hpp"

namespace velmora::fw {

struct Identity {
  std::string product_name;
  std::string identifier;
  std::string version;
};

class App : public std::enable_shared_from_this<App> {
 public:
  static std::shared_ptr<App> create(Identity identity, std::size_t runtime_threads = 4) {
    return std::shared_ptr<App>(new App(std::move(identity), runtime_threads));
  }

  const Identity& identity() const { return identity_; }
  const AppPaths& paths() const { return paths_; }
  StateMap& state() { return state_; }
  EventHub& events() { return events_; }
  StoreRegistry& stores() { return stores_; }
  Runtime& runtime() { return runtime_; }

  // The workers stop first, so no task runs while the state goes; the run time's context
  // itself goes last, after every timer and socket held in the state and the stores.
  ~App() { runtime_.shutdown(); }

 private:
  App(Identity identity, std::size_t runtime_threads)
      : identity_(std::move(identity)),
        paths_(identity_.identifier),
        runtime_(runtime_threads),
        stores_(runtime_.executor()) {}

  Identity identity_;
  AppPaths paths_;
  Runtime runtime_;
  StateMap state_;
  EventHub events_;
  StoreRegistry stores_;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace velmora::fw
