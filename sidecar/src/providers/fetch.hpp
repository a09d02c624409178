// One whole HTTP exchange through the streamer, awaited by a coroutine: the status, the
// response headers and the body up to a cap. The exchange can be cancelled from any thread,
// and a cancelled awaiting coroutine ends the transfer too.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "providers/http_stream.hpp"

namespace sidecar::providers {

struct FetchResult {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last of each kept
  std::string body;
  bool truncated = false;  // the body was longer than the cap
  std::string error;       // transport error; empty when the response arrived whole
  bool cancelled = false;

  bool ok() const { return error.empty() && !cancelled && status >= 200 && status < 300; }
  std::string header(const std::string& name) const;
};

class Fetch {
 public:
  static constexpr std::size_t kDefaultLimit = 4 << 20;

  // Starts the exchange at once; its result arrives on `executor`.
  static std::shared_ptr<Fetch> start(HttpStreamer& streamer, HttpCall call,
                                      const boost::asio::any_io_executor& executor,
                                      std::size_t body_limit = kDefaultLimit);
  ~Fetch();

  // Once per exchange. Rethrows the cancellation of the awaiting coroutine after ending the
  // transfer.
  boost::asio::awaitable<FetchResult> result();
  // Thread-safe; the result then reports `cancelled` unless it had already arrived.
  void cancel();

 private:
  struct Sink;
  Fetch(HttpStreamer& streamer, std::shared_ptr<Sink> sink);
  HttpStreamer& streamer_;
  std::shared_ptr<Sink> sink_;
  HttpStreamer::TransferId id_ = 0;
};

boost::asio::awaitable<FetchResult> fetch(HttpStreamer& streamer, HttpCall call,
                                          std::size_t body_limit = Fetch::kDefaultLimit);

// Percent-encoding of one URL component (RFC 3986 unreserved characters stay).
std::string url_encode(std::string_view text);
// "a=1&b=2" of name, value pairs, each encoded.
std::string form_encode(const std::map<std::string, std::string>& fields);

}  // namespace sidecar::providers
