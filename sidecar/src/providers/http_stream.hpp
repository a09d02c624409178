// Streaming HTTP requests to model providers over libcurl. One worker thread drives every
// transfer through a multi handle, so a hundred open replies cost one thread; cancelling a
// transfer wakes the worker at once and closes the provider connection. The worker loads
// libcurl (providers/curl_library.hpp) when asked to, or else for the first transfer, which
// waits for it like every transfer started while it loads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sidecar::providers {

struct HttpCall {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POSTed as is
  bool get = false;                  // a GET without body instead
  long timeout_ms = 0;               // for the whole transfer; 0: none (a reply may stream long)
  bool idle_ok = false;              // a stream that may stay silent for long (server events)
  std::string method;                // a method other than GET or POST, such as "DELETE"
};

// Receives one transfer's events on the worker thread; keep them short.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  virtual void on_data(long status, std::string_view bytes) = 0;
  // One response header line as received ("Name: value\r\n"), before the body.
  virtual void on_header(std::string_view) {}
  // `transport_error` is empty when the response arrived whole; `cancelled` after cancel().
  virtual void on_finished(long status, const std::string& transport_error, bool cancelled) = 0;
};

class HttpStreamer {
 public:
  HttpStreamer();
  ~HttpStreamer();
  HttpStreamer(const HttpStreamer&) = delete;
  HttpStreamer& operator=(const HttpStreamer&) = delete;

  // Has the worker load libcurl now rather than for the first transfer. Loading holds the
  // dynamic loader's lock, which starting a thread waits for.
  void load_library();

  using TransferId = std::uint64_t;
  TransferId start(HttpCall call, std::shared_ptr<TransferSink> sink);
  // Ends the transfer; its sink hears on_finished(cancelled) unless it had already finished.
  void cancel(TransferId id);

  // Ends every transfer (each sink hears its end, then is let go) and the worker; nothing
  // reaches a sink afterwards. The destructor stops too.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sidecar::providers
