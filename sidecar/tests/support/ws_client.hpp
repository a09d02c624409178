// A WebSocket client for the tests: connects and upgrades at once (or records why the server
// refused), then reads on its own thread so a test can wait for output while it types.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sidecar::testing {

class WebSocketClient {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string target;       // path and query
    std::string host_header;  // the Host to send; host:port when empty
    std::string origin;       // no Origin header when empty
    std::string ca_file;      // when set: over TLS, trusting this certificate for `host`
  };

  explicit WebSocketClient(const Options& options);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;

  // True when the upgrade was accepted; else `status` is the HTTP status of the refusal (0 when
  // no answer came) and `body` its body.
  bool open() const { return open_; }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

  void send(const std::string& text);
  // Waits until `done` holds for everything received so far, or the server closed.
  bool wait_for(const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for([&](const std::string& all) { return all.find(text) != std::string::npos; },
                    limit);
  }
  // True once the server closed the connection (or it failed).
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string received();
  // Binary frames are counted here; text frames go to `received`.
  int binary_frames();
  // Closes from the client's side and waits for the handshake to end.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool open_ = false;
  int status_ = 0;
  std::string body_;
};

}  // namespace sidecar::testing
