// Remote access: a second listener that serves the interface and the API to paired devices,
// on the machine's private network address ("local") or its tailnet address ("remote").
// The local network is anyone's to listen to, so there it serves over HTTPS with the
// installation's own certificate; the tailnet carries its traffic encrypted already.
// Stopping it closes the listener and ends every device with its terminals.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/router.hpp"
#include "http/server.hpp"
#include "remote/pairing.hpp"
#include "terminal/terminals.hpp"

namespace sidecar::remote {

// Where the sidecar's own copy of the built interface lies: $VELMORA_PAGE_DIR when set, else
// the folder "dist" next to the program.
std::filesystem::path page_folder();

// One run of the listener, from start to stop.
struct Run {
  std::string mode;  // "local" or "remote"
  std::string host;  // as in a URL: "192.168.1.5" or "[fd00::5]"
  std::uint16_t port = 0;
  bool secure = false;  // served over HTTPS
  Pairing pairing;

  std::string authority() const { return host + ":" + std::to_string(port); }
  std::string origin() const { return (secure ? "https://" : "http://") + authority(); }
  std::string websocket_origin() const { return (secure ? "wss://" : "ws://") + authority(); }
  std::string url() const { return origin() + "/"; }
};

class RemoteAccess {
 public:
  // `tls_folder` keeps the local listener's certificate and key.
  RemoteAccess(boost::asio::io_context& io, terminal::Terminals& terminals,
               std::filesystem::path pages, std::filesystem::path tls_folder);
  ~RemoteAccess();

  // Why a start failed: the status to answer and the reason.
  struct Refusal {
    int status;
    std::string reason;
  };
  // Starts in `mode` on `port` (0: any free one); a running listener in the same mode and on
  // that port is kept, one in another mode is stopped first.
  boost::asio::awaitable<std::optional<Refusal>> start(std::string mode, std::uint16_t port,
                                                       const http::Router& router);
  void stop();
  // Stops and lets go of every listener; before the event loop is destroyed.
  void close();

  nlohmann::json status();
  nlohmann::json devices() const;
  bool revoke(const std::string& id);

  // The current run, when the listener serves requests for this Host.
  std::shared_ptr<Run> run_for_host(std::string_view host) const;
  const std::filesystem::path& pages() const { return pages_; }

 private:
  void stop_locked(std::unique_lock<std::mutex>& lock);

  boost::asio::io_context& io_;
  terminal::Terminals& terminals_;
  const std::filesystem::path pages_;
  const std::filesystem::path tls_folder_;
  mutable std::mutex mutex_;
  bool starting_ = false;
  std::shared_ptr<Run> run_;
  std::unique_ptr<http::Server> server_;
  // Stopped listeners: their accept loops may still be finishing on the event loop.
  std::vector<std::unique_ptr<http::Server>> retired_;
};

}  // namespace sidecar::remote
