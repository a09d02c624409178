/*
 * Runs the remote listener through its life: start checks the page files, finds an address, sets
 * up TLS for the "local" mode, binds, and only then publishes the run. Requests find the run by
 * their Host header, and stopping detaches it, closes its pairing and ends its devices' terminals.
 * One mutex guards the current run, the servers and the starting flag; readers copy the run's
 * shared pointer under it and work on the copy. Stopped servers are kept until close().
 */
#include "remote/access.hpp"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>

#include "app/log.hpp"
#include "remote/addresses.hpp"
#include "remote/certificate.hpp"
#include "remote/guard.hpp"

namespace sidecar::remote {
namespace {

namespace ip = boost::asio::ip;
using json = nlohmann::json;
constexpr int kUnavailable = 503;
constexpr int kConflict = 409;

using Refusal = RemoteAccess::Refusal;

// Refusals are made apart from the coroutine (the coroutine rule, docs/ARCHITECTURE.md).
std::optional<Refusal> refusal(int status, std::string reason) {
  return Refusal{status, std::move(reason)};
}

// No value means the pages are there. The error_code form makes an unreadable folder count as
// missing instead of throwing.
std::optional<Refusal> check_pages(const std::filesystem::path& pages) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(pages / "index.html", ec)) return std::nullopt;
  return refusal(kUnavailable,
                 "The interface's files are missing: " + (pages / "index.html").string());
}

void log_started(const Run& run) {
  log::info("remote", "remote access started", {{"mode", run.mode}, {"url", run.url()}});
}

std::optional<Refusal> busy() {
  return refusal(kConflict, "Remote control is starting already");
}

// A failed bind, such as a port already in use, arrives as a system_error and is turned into a
// refusal naming the address and port.
std::variant<std::unique_ptr<http::Server>, Refusal> listen(boost::asio::io_context& io,
                                                            const ip::address& address,
                                                            std::uint16_t port,
                                                            const http::Router& router) {
  try {
    return std::make_unique<http::Server>(io, ip::tcp::endpoint(address, port), router);
  } catch (const boost::system::system_error& error) {
    return Refusal{kUnavailable, "Cannot listen on " + url_host(address) + ":" +
                                     std::to_string(port) + ": " + error.code().message()};
  }
}

}  // namespace

// An empty variable counts as unset. If the program's own path cannot be read, the result is
// "dist" relative to the working directory.
std::filesystem::path page_folder() {
  if (const char* folder = std::getenv("VELMORA_PAGE_DIR"); folder && *folder) return folder;
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "dist";
  return program.parent_path() / "dist";
}

RemoteAccess::RemoteAccess(boost::asio::io_context& io, terminal::Terminals& terminals,
                           std::filesystem::path pages, std::filesystem::path tls_folder)
    : io_(io),
      terminals_(terminals),
      pages_(std::move(pages)),
      tls_folder_(std::move(tls_folder)) {}

RemoteAccess::~RemoteAccess() {
  close();
}

boost::asio::awaitable<std::optional<RemoteAccess::Refusal>> RemoteAccess::start(
    std::string mode, std::uint16_t port, const http::Router& router) {
  {
    std::unique_lock lock(mutex_);
    if (starting_) co_return busy();
    // Port 0 accepts whatever port is in use: a "local" run on 8080 is kept for port 0 or 8080,
    // but stopped for 9090.
    if (run_ && run_->mode == mode && (port == 0 || run_->port == port)) co_return std::nullopt;
    stop_locked(lock);
    // The mutex cannot stay locked across the co_await below, so from here this flag makes another
    // start answer 409.
    starting_ = true;
  }
  struct Done {
    RemoteAccess* self;
    // Clears the flag on every way out, early refusals and exceptions included.
    ~Done() {
      std::lock_guard lock(self->mutex_);
      self->starting_ = false;
    }
  } done{this};

  if (auto missing = check_pages(pages_)) co_return missing;
  std::variant<ip::address, std::string> found;
  if (mode == "remote") {
    found = co_await tailnet_address();
  } else {
    found = private_network_address();
  }
  if (auto* reason = std::get_if<std::string>(&found)) co_return refusal(kUnavailable, *reason);
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Only "local" gets a TLS context; a null one means plain HTTP and also sets `secure` below.
  if (mode == "local") {
    auto made = listener_tls(tls_folder_, std::get<ip::address>(found));
    if (auto* reason = std::get_if<std::string>(&made))
      co_return refusal(kUnavailable, "HTTPS cannot be set up for remote access: " + *reason);
    tls = std::move(std::get<std::shared_ptr<boost::asio::ssl::context>>(made));
  }
  auto listening = listen(io_, std::get<ip::address>(found), port, router);
  if (auto* refused = std::get_if<Refusal>(&listening)) co_return std::optional<Refusal>(*refused);
  auto server = std::move(std::get<std::unique_ptr<http::Server>>(listening));
  auto address = std::get<ip::address>(found);
  auto run = std::make_shared<Run>();
  run->mode = mode;
  run->host = url_host(address);
  // Read back from the server, since port 0 lets the system choose the real one.
  run->port = server->port();
  run->secure = tls != nullptr;
  run->pairing.current_code();
  // The guard shares ownership of the run, so the run outlives its removal from run_ while
  // connections still use it.
  server->start(std::make_shared<RemoteGuard>(run), std::move(tls));
  log_started(*run);

  // Declared after `done`, so it is released first; otherwise the destructor of `done` would wait
  // for a mutex this thread already holds.
  std::lock_guard lock(mutex_);
  run_ = std::move(run);
  server_ = std::move(server);
  co_return std::nullopt;
}

void RemoteAccess::stop() {
  std::unique_lock lock(mutex_);
  stop_locked(lock);
}

// Expects the lock held and returns with it held, but lets it go in between while the terminals
// are ended and the stop is logged. The run is detached before that, so other callers already see
// none.
void RemoteAccess::stop_locked(std::unique_lock<std::mutex>& lock) {
  if (!run_) return;
  auto run = std::move(run_);
  run_.reset();
  if (server_) {
    server_->stop();
    retired_.push_back(std::move(server_));
  }
  lock.unlock();
  // Connections still open hold the run's guard; with no devices left they are refused.
  for (const auto& id : run->pairing.close()) terminals_.end_owned_by(id);
  log::info("remote", "remote access stopped");
  lock.lock();
}

// stop() takes the mutex itself, so it must return before the lock here is taken.
void RemoteAccess::close() {
  stop();
  std::lock_guard lock(mutex_);
  retired_.clear();
}

// The copied pointer keeps the run alive if it is stopped while the answer is being built.
json RemoteAccess::status() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = run_;
  }
  if (!run) return {{"running", false}};
  return {{"running", true},
          {"url", run->url()},
          {"pairingCode", run->pairing.current_code()},
          {"mode", run->mode}};
}

json RemoteAccess::devices() const {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = run_;
  }
  json out = json::array();
  if (!run) return out;
  for (const auto& device : run->pairing.devices()) {
    json entry = {{"id", device.id}, {"connectedAt", device.connected_at}};
    // The field is left out when the device sent no user agent.
    if (!device.user_agent.empty()) entry["userAgent"] = device.user_agent;
    out.push_back(std::move(entry));
  }
  return out;
}

// False when nothing runs or the pairing does not know the id; terminals are ended only after the
// pairing has dropped the device.
bool RemoteAccess::revoke(const std::string& id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = run_;
  }
  if (!run || !run->pairing.revoke(id)) return false;
  terminals_.end_owned_by(id);
  return true;
}

std::shared_ptr<Run> RemoteAccess::run_for_host(std::string_view host) const {
  std::lock_guard lock(mutex_);
  if (!run_ || !http::iequals_ascii(host, run_->authority())) return nullptr;
  return run_;
}

}  // namespace sidecar::remote
