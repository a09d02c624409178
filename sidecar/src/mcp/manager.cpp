/*
 * Keeps an entry for each server name that was connected and moves it between disabled, connected
 * and failed. The public coroutines spawn their do_ counterparts on one strand, so the entries
 * need no lock; yet other work may run there at a co_await, and state read before one may be stale
 * after it. Connecting races the handshake against a timer and then stores the peer and its tools
 * in the entry. The list that tools() answers is a separate copy behind a mutex, renewed by
 * publish_tools.
 */
#include "mcp/manager.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/cli.hpp"
#include "app/log.hpp"
#include "http/types.hpp"
#include "mcp/agent_tools.hpp"
#include "mcp/peer.hpp"

namespace sidecar::mcp {

using http::HttpError;
using http::Status;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kProtocolVersion = "2025-03-26";
// For each request of the handshake, within kConnectLimit for the whole: if initialize takes 18 s,
// 12 s are left for everything after it.
constexpr auto kRequestLimit = std::chrono::seconds(20);
// Stops a server that hands out cursors without end; the tools read so far are kept.
constexpr int kMaxToolPages = 50;

void check_name(const std::string& name) {
  if (auto error = name_error(name)) throw HttpError{Status::bad_request, *error};
}

}  // namespace

Manager::Manager(providers::HttpStreamer& streamer, const asio::any_io_executor& executor)
    : streamer_(streamer), strand_(asio::make_strand(executor)) {}

Manager::~Manager() = default;

// The arguments are taken by value because the coroutine lives on across the waits. An exception
// from do_connect comes out of this co_await at the caller.
asio::awaitable<json> Manager::connect(json config, std::string name) {
  co_return co_await asio::co_spawn(strand_, do_connect(std::move(config), std::move(name)),
                                    asio::use_awaitable);
}

asio::awaitable<json> Manager::disconnect(json config, std::string name) {
  co_return co_await asio::co_spawn(strand_, do_disconnect(std::move(config), std::move(name)),
                                    asio::use_awaitable);
}

asio::awaitable<json> Manager::list(json config) {
  co_return co_await asio::co_spawn(strand_, do_list(std::move(config)), asio::use_awaitable);
}

std::vector<Tool> Manager::tools() const {
  std::lock_guard lock(tools_mutex_);
  return tools_;
}

asio::awaitable<json> Manager::call_tool(std::string server, std::string tool, json arguments,
                                         std::chrono::milliseconds limit) {
  co_return co_await asio::co_spawn(
      strand_, do_call_tool(std::move(server), std::move(tool), std::move(arguments), limit),
      asio::use_awaitable);
}

// A server that is connecting still shows its former status, "disabled" at first. Tools are named
// only while it is connected.
json Manager::status_of(const std::string& name, const Entry& entry) const {
  json out = {{"name", name}, {"status", entry.status}};
  if (!entry.error.empty()) out["error"] = entry.error;
  if (entry.status == "connected") {
    json names = json::array();
    for (const auto& tool : entry.tools) names.push_back(tool.name);
    out["tools"] = std::move(names);
  }
  return out;
}

asio::awaitable<std::vector<Tool>> Manager::handshake(std::shared_ptr<Peer> peer,
                                                      std::string name) {
  co_await peer->open();
  // Built before the co_await (the coroutine rule, docs/ARCHITECTURE.md).
  json hello = {{"protocolVersion", kProtocolVersion},
                {"capabilities", json::object()},
                {"clientInfo", {{"name", "velmora"}, {"version", kVersion}}}};
  co_await peer->request("initialize", std::move(hello), kRequestLimit);
  // The protocol wants this between the answer to initialize and the first ordinary request, so
  // the order of these calls is fixed.
  co_await peer->notify("notifications/initialized", json::object());
  std::vector<Tool> tools;
  json params = json::object();
  for (int page = 0; page < kMaxToolPages; ++page) {
    json result = co_await peer->request("tools/list", params, kRequestLimit);
    if (auto list = result.find("tools"); list != result.end() && list->is_array()) {
      for (const auto& entry : *list) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
        // A tool without a usable schema gets {"type": "object"}, which allows any arguments, so
        // input_schema is always an object.
        Tool tool{name, entry["name"].get<std::string>(), entry.value("description", ""),
                  entry.contains("inputSchema") && entry["inputSchema"].is_object()
                      ? entry["inputSchema"]
                      : json{{"type", "object"}}};
        tools.push_back(std::move(tool));
      }
    }
    auto cursor = result.find("nextCursor");
    // A missing, non-string or empty cursor marks the last page. With cursors "a", then "b", then
    // none, three requests go out: with no cursor, with "a" and with "b".
    if (cursor == result.end() || !cursor->is_string() || cursor->get<std::string>().empty()) break;
    params = {{"cursor", *cursor}};
  }
  co_return tools;
}

asio::awaitable<std::variant<std::vector<Tool>, std::string>> Manager::try_handshake(
    std::shared_ptr<Peer> peer, std::string name) {
  // The || in do_connect waits for the first side that succeeds. A thrown error would leave it
  // waiting for the timer, up to the full 30 s; returned as a value, it wins at once.
  try {
    co_return co_await handshake(std::move(peer), std::move(name));
  } catch (const std::exception& error) {
    co_return std::string(error.what());
  }
}

asio::awaitable<json> Manager::do_connect(json config, std::string name) {
  check_name(name);
  auto server = server_config(config, name);
  if (!server) throw HttpError{Status::not_found, "no MCP server \"" + name + "\" is configured"};
  // The model tells tools apart by name only: two servers whose names give the same prefix
  // would hide one another's tools.
  std::string prefix = agent_tool_name(name, "");
  // Failed and disabled servers offer no tools and cannot clash. There is no co_await from here
  // until connecting is set, so two connects cannot both pass this check.
  for (const auto& [other, held] : entries_) {
    if (other == name || !(held.peer || held.connecting) || agent_tool_name(other, "") != prefix)
      continue;
    throw HttpError{Status::conflict, "the MCP server \"" + name +
                                          "\" would give its tools the same names as \"" + other +
                                          "\" (" + prefix + "…); rename one of them"};
  }
  Entry& entry = entries_[name];
  // Connecting again is harmless and answers the present status; a changed configuration takes
  // effect only after a disconnect.
  if (entry.peer && entry.status == "connected") co_return status_of(name, entry);
  if (entry.connecting) throw HttpError{Status::conflict, "\"" + name + "\" is connecting"};
  // Holds the name during the handshake: a second connect for it, or for a name with the same
  // prefix, gets a 409.
  entry.connecting = true;

  auto peer = std::make_shared<Peer>(strand_, make_transport(*server, strand_, streamer_));
  std::string failure;
  std::vector<Tool> tools;
  asio::steady_timer limit(strand_, kConnectLimit);
  // The operator flattens the variants: the tools, why there are none, or the time limit.
  auto outcome =
      co_await (try_handshake(peer, name) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 2) {
    failure = "the server did not finish connecting within " +
              std::to_string(kConnectLimit.count()) + " s";
  } else if (outcome.index() == 1) {
    failure = std::get<1>(outcome);
  } else {
    tools = std::get<0>(std::move(outcome));
  }
  // Looked up afresh, since other coroutines had the strand during the handshake.
  Entry& now = entries_[name];
  now.connecting = false;
  if (!failure.empty()) {
    // After a failure too the transport may hold a running program, a stream or a session, which
    // has to be closed.
    co_await peer->shutdown();
    now.status = "failed";
    now.error = failure;
    now.tools.clear();
    log::warn("mcp", "cannot connect a server", {{"server", name}, {"error", failure}});
    throw HttpError{Status::bad_gateway,
                    "cannot connect the MCP server \"" + name + "\": " + failure};
  }
  // A shared pointer in the callback would make the peer own itself and never be freed.
  std::weak_ptr<Peer> weak = peer;
  peer->on_end = [this, name, weak](std::string reason) {
    auto found = entries_.find(name);
    // The entry may hold no peer or a newer one after a disconnect; the end of the old one must
    // not touch it.
    if (found == entries_.end() || found->second.peer != weak.lock()) return;
    // May drop the entry's last reference while the peer is calling this. The peer survives it, as
    // whoever called its end holds one too.
    found->second.peer.reset();
    found->second.status = "failed";
    found->second.error = reason;
    found->second.tools.clear();
    publish_tools();
    log::warn("mcp", "a server ended", {{"server", name}, {"error", reason}});
  };
  now.peer = std::move(peer);
  now.status = "connected";
  now.error.clear();
  now.tools = std::move(tools);
  // Only now, when peer, status and tools are all set: publish_tools passes over an entry that
  // lacks a peer or is not connected.
  publish_tools();
  log::info("mcp", "connected", {{"server", name}, {"tools", std::to_string(now.tools.size())}});
  co_return status_of(name, now);
}

asio::awaitable<json> Manager::do_disconnect(json config, std::string name) {
  check_name(name);
  auto found = entries_.find(name);
  // A server whose configuration was removed can still be disconnected through its entry; only a
  // name unknown to both is a 404.
  if (found == entries_.end() && !server_config(config, name))
    throw HttpError{Status::not_found, "no MCP server \"" + name + "\" is configured"};
  if (found != entries_.end()) {
    // Moving leaves the entry without a peer before the wait, so its tools vanish and new calls
    // are refused while the connection closes.
    auto peer = std::move(found->second.peer);
    publish_tools();
    if (peer) co_await peer->shutdown();
    // The entry may have changed while the connection closed.
    found = entries_.find(name);
    if (found != entries_.end()) {
      found->second.status = "disabled";
      found->second.error.clear();
      found->second.tools.clear();
    }
  }
  co_return json{{"name", name}, {"status", "disabled"}};
}

asio::awaitable<json> Manager::do_list(json config) {
  json out = json::object();
  for (const auto& name : configured_names(config)) {
    auto found = entries_.find(name);
    out[name] = found == entries_.end() ? json{{"name", name}, {"status", "disabled"}}
                                        : status_of(name, found->second);
  }
  // Adds servers that are still connected though the configuration no longer names them.
  for (const auto& [name, entry] : entries_) {
    if (!out.contains(name) && entry.peer) out[name] = status_of(name, entry);
  }
  co_return out;
}

void Manager::publish_tools() {
  std::vector<Tool> out;
  for (const auto& [name, entry] : entries_) {
    if (entry.peer && entry.status == "connected")
      out.insert(out.end(), entry.tools.begin(), entry.tools.end());
  }
  // Taken only for the swap; the list is built before, so readers on other threads wait briefly.
  std::lock_guard lock(tools_mutex_);
  tools_ = std::move(out);
}

asio::awaitable<json> Manager::do_call_tool(std::string server, std::string tool, json arguments,
                                            std::chrono::milliseconds limit) {
  auto found = entries_.find(server);
  if (found == entries_.end() || !found->second.peer)
    throw Error("the MCP server \"" + server + "\" is not connected");
  // A reference of its own, as the entry may lose its peer during the call; found is not used
  // after the wait.
  auto peer = found->second.peer;
  // Arguments that are no object, such as null, are sent as {}.
  if (!arguments.is_object()) arguments = json::object();
  json params = {{"name", tool}, {"arguments", std::move(arguments)}};
  // A result with isError set is returned like any other; an exception means that the request
  // itself failed, was refused, ran out of time or was cancelled.
  co_return co_await peer->request("tools/call", std::move(params), limit);
}

// Uses kill_now, since shutdown is a coroutine and nothing would run it once the event loop has
// stopped. For the same reason the entries can be read off the strand.
void Manager::kill_all() {
  for (auto& [name, entry] : entries_) {
    if (entry.peer) entry.peer->kill_now();
  }
}

}  // namespace sidecar::mcp
