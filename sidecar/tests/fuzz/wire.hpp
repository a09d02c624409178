// A raw TCP connection for the request fuzzer: bytes go out exactly as they were made, and
// whatever comes back is read within a time limit, so that malformed requests reach the server
// unchanged and a server that stops answering cannot stall the fuzzer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sidecar::fuzz {

struct Answer {
  int status = 0;                              // 0: no status line came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // de-chunked when it came chunked
  bool complete = false;                       // the whole answer was read
  bool closed = false;                         // the server closed or reset the connection
};

class Wire {
 public:
  // nullopt when the connection is refused.
  static std::optional<Wire> open(std::uint16_t port);
  Wire(Wire&& other) noexcept;
  Wire& operator=(Wire&&) = delete;
  ~Wire();

  // False once the server no longer takes bytes.
  bool send(std::string_view bytes);
  // Reads the first answer that is not "100 Continue": until it is complete, the server
  // closes, or `limit` passes (an event stream ends by the limit).
  Answer read_answer(std::chrono::milliseconds limit);
  // Whatever arrives within `limit`, until the server closes.
  std::string read_for(std::chrono::milliseconds limit);
  // Says the request is over: the server reads the end of the stream after what was sent.
  void end_sending();
  // Ends the connection with a reset instead of an orderly close.
  void reset();

 private:
  explicit Wire(int fd) : fd_(fd) {}
  // Appends what arrives before `deadline`; false once the server closed.
  bool receive(std::string& into, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string pending_;  // read beyond the answer returned
};

}  // namespace sidecar::fuzz
