/*
 * Drives a blocking TCP socket by hand and cuts what comes back into HTTP answers. All receiving
 * happens in read_more, which waits no longer than the caller's deadline and appends to received_;
 * read_answer and read_to_close loop over it. Bytes beyond one answer stay in received_ for the
 * next call, so several answers arriving together come out one at a time. After closed_ is set
 * nothing more is received, but complete answers already buffered can still be taken.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <regex>
#include <utility>

namespace sidecar::testing {

RawConnection::RawConnection(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    fd_ = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // May accept just part of the bytes, hence the loop. MSG_NOSIGNAL makes writing to a closed
    // connection an error here rather than a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::read_more(std::chrono::steady_clock::time_point deadline) {
  if (closed_ || fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Also keeps a negative time-out from poll, which would take it as waiting forever.
  if (left.count() <= 0) return false;
  pollfd ready{fd_, POLLIN, 0};
  int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
  // True here means try again, not that bytes arrived; the caller's loop comes back and the
  // deadline is checked anew.
  if (polled < 0 && errno == EINTR) return true;
  if (polled <= 0) return false;
  char buffer[16384];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    // Set for an orderly end and for a receive error alike; read_to_close relies on it to tell a
    // close from a time-out.
    closed_ = true;
    return false;
  }
  received_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string RawConnection::read_answer(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  static const std::regex kLength("\r\ncontent-length: *([0-9]+)\r\n", std::regex::icase);
  for (;;) {
    auto end = received_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::smatch length;
      // Keeps the CRLF after the last header, which kLength needs when Content-Length comes last.
      std::string head = received_.substr(0, end + 2);
      std::size_t body = std::regex_search(head, length, kLength) ? std::stoul(length[1]) : 0;
      // With the blank line found at 80 and a Content-Length of 5, the answer is 80 + 4 + 5 = 89
      // bytes long.
      std::size_t size = end + 4 + body;
      if (received_.size() >= size) {
        std::string answer = received_.substr(0, size);
        received_.erase(0, size);
        return answer;
      }
    }
    if (!read_more(deadline)) return {};
  }
}

std::optional<std::string> RawConnection::read_to_close(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_more(deadline)) {
  }
  // On a time-out received_ is left as it is, so a later call still returns these bytes.
  if (!closed_) return std::nullopt;
  return std::exchange(received_, {});
}

int answer_status(const std::string& text) {
  static const std::regex kStatus("^HTTP/1\\.[01] ([0-9]{3}) ");
  std::smatch status;
  return std::regex_search(text, status, kStatus) ? std::stoi(status[1]) : 0;
}

int answer_count(const std::string& text) {
  static const std::regex kStatus("(^|\r\n)HTTP/1\\.[01] [0-9]{3} ");
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), kStatus),
                                        std::sregex_iterator()));
}

}  // namespace sidecar::testing
