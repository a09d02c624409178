// The MCP servers the sidecar is connected to. Connecting runs the handshake (initialize, the
// initialized notification, tools/list) within a time limit; a connected server's tools can be
// listed and called; disconnecting ends the connection (a program with its process group).
// All state lives on one strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "mcp/config.hpp"
#include "mcp/transport.hpp"
#include "providers/http_stream.hpp"

namespace sidecar::mcp {

class Peer;

struct Tool {
  std::string server;
  std::string name;
  std::string description;
  json input_schema;  // a JSON schema object
};

class Manager {
 public:
  Manager(providers::HttpStreamer& streamer, const asio::any_io_executor& executor);
  ~Manager();

  // Each throws http::HttpError for a refusal: 400 for a name that cannot be one, 404 for a
  // server that is not configured, 409 while it connects or when a connected server's name
  // gives its tools the same names, 502 when it cannot be connected.
  // {name, status: "connected", tools: [names]}
  asio::awaitable<json> connect(json config, std::string name);
  // {name, status: "disabled"}
  asio::awaitable<json> disconnect(json config, std::string name);
  // {name: {name, status, error?, tools?}} of every configured or connected server.
  asio::awaitable<json> list(json config);

  // The tools of every connected server; callable from any thread.
  std::vector<Tool> tools() const;
  // The result of tools/call ({content, isError?}); throws Error.
  asio::awaitable<json> call_tool(std::string server, std::string tool, json arguments,
                                  std::chrono::milliseconds limit);

  // At the sidecar's exit, after the event loop stopped: kills every server program's group.
  void kill_all();

  static constexpr auto kConnectLimit = std::chrono::seconds(30);

 private:
  struct Entry {
    std::string status = "disabled";  // connected, failed, disabled
    std::string error;
    std::vector<Tool> tools;
    std::shared_ptr<Peer> peer;
    bool connecting = false;
  };
  asio::awaitable<json> do_connect(json config, std::string name);
  asio::awaitable<json> do_disconnect(json config, std::string name);
  asio::awaitable<json> do_list(json config);
  asio::awaitable<json> do_call_tool(std::string server, std::string tool, json arguments,
                                     std::chrono::milliseconds limit);
  asio::awaitable<std::vector<Tool>> handshake(std::shared_ptr<Peer> peer, std::string name);
  // The tools, or why the handshake failed; never throws, so that it can race a timer.
  asio::awaitable<std::variant<std::vector<Tool>, std::string>> try_handshake(
      std::shared_ptr<Peer> peer, std::string name);
  json status_of(const std::string& name, const Entry& entry) const;
  // Renews the tools that tools() answers; after every change of the entries.
  void publish_tools();

  providers::HttpStreamer& streamer_;
  Strand strand_;
  std::map<std::string, Entry> entries_;
  mutable std::mutex tools_mutex_;
  std::vector<Tool> tools_;
};

}  // namespace sidecar::mcp
