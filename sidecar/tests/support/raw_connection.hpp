// A plain TCP connection to a loopback port, for requests no HTTP client would send and for
// clients that hold a connection without finishing their request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sidecar::testing {

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the server has closed or reset the connection.
  bool send(std::string_view bytes);
  // One answer whose body has a Content-Length; empty when none came within `limit`.
  std::string read_answer(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything the server sends until it closes the connection (a reset counts as a close);
  // nullopt while it still holds the connection open after `limit`.
  std::optional<std::string> read_to_close(
      std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  // Appends what arrives before `deadline`; false at the end of the stream or on time-out.
  bool read_more(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string received_;  // read but not handed out yet
  bool closed_ = false;
};

// The status code of the first answer in `text`; 0 when it holds none.
int answer_status(const std::string& text);
// How many answers `text` holds, by their status lines.
int answer_count(const std::string& text);

}  // namespace sidecar::testing
