// How JSON-RPC messages travel to and from one MCP server: newline-delimited JSON over the
// standard input and output of a program (stdio), one POST per message whose answer carries
// the replies (http), or an event stream for the replies beside POSTs to the endpoint it names
// (sse). A transport and its callbacks run on the strand it is given.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "mcp/config.hpp"
#include "providers/http_stream.hpp"

namespace sidecar::mcp {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;

// A failure talking to a server; its text says what went wrong, for the user.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Transport {
 public:
  using Deliver = std::function<void(json message)>;
  using Ended = std::function<void(std::string reason)>;

  virtual ~Transport() = default;
  // Opens the connection (starts the program); throws Error. `ended` is called once when the
  // connection ends by itself, not after shutdown().
  virtual asio::awaitable<void> start(Deliver deliver, Ended ended) = 0;
  // Throws Error when the message cannot be sent.
  virtual asio::awaitable<void> send(json message) = 0;
  // Ends the connection; a program is killed with its process group and reaped.
  virtual asio::awaitable<void> shutdown() = 0;
  // At the sidecar's exit, with no event loop left: kills a program's group at once.
  virtual void kill_now() {}
};

std::shared_ptr<Transport> make_transport(const ServerConfig& server, Strand strand,
                                          providers::HttpStreamer& streamer);

// The URL of a message endpoint that an event stream at `stream_url` names: a path on the same
// server, or an absolute URL of the same origin. Throws Error for another origin.
std::string resolve_endpoint(const std::string& stream_url, const std::string& named);

}  // namespace sidecar::mcp
