/*
 * Drives one loopback TCP connection and reads HTTP/1 answers from it. Received bytes collect in a
 * string that is parsed again from its start after each read, so an answer may arrive in pieces of
 * any size. Bytes beyond an answer whose end is known by its length or status wait in `pending_`,
 * which the next read takes first. Timeouts count as "nothing yet" in `receive`, so its callers
 * check the deadline themselves. After `reset` the descriptor is -1 and the connection can't be
 * used again.
 */
#include "fuzz/wire.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sidecar::fuzz {
namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The status and headers of a head that ends at `end` (before its blank line).
void parse_head(std::string_view head, Answer& answer) {
  std::size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // In "HTTP/1.1 404 Not Found" the code starts at offset 9, so 12 characters are the least that
  // hold it; a shorter line leaves the status 0.
  if (status_line.size() >= 12 && status_line.substr(0, 5) == "HTTP/") {
    answer.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  }
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A repeated header keeps its last value.
    answer.headers[lower(std::string(line.substr(0, colon)))] = std::string(value);
  }
}

// Decodes the chunks of `data`; true once the last chunk was seen.
bool dechunk(std::string_view data, std::string& body) {
  // Starts afresh each call, since the caller passes the whole body again. For "3\r\nabc\r\n0\r\n"
  // the size line ends at 1, 8 bytes are needed, `at` moves to 8, and the size 0 found there ends
  // it.
  body.clear();
  std::size_t at = 0;
  for (;;) {
    std::size_t line_end = data.find("\r\n", at);
    if (line_end == std::string_view::npos) return false;
    // strtoull stops at the first character that is no hex digit, so a chunk extension after ";"
    // is ignored.
    std::size_t size =
        std::strtoull(std::string(data.substr(at, line_end - at)).c_str(), nullptr, 16);
    if (size == 0) return true;
    if (data.size() < line_end + 2 + size + 2) return false;
    body.append(data.substr(line_end + 2, size));
    at = line_end + 2 + size + 2;
  }
}

}  // namespace

std::optional<Wire> Wire::open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Without this, small writes could be held back until earlier ones are acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Wire(fd);
}

Wire::Wire(Wire&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)) {
  // The moved-from object must not close the descriptor that now belongs to this one.
  other.fd_ = -1;
}

Wire::~Wire() {
  if (fd_ >= 0) ::close(fd_);
}

bool Wire::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The 2000 ms bound each wait for room, not the whole send.
    pollfd ready{fd_, POLLOUT, 0};
    // A server that reads nothing more (a refused body) leaves the rest unsent.
    if (::poll(&ready, 1, 2000) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Wire::receive(std::string& into, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return true;
  pollfd ready{fd_, POLLIN, 0};
  int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
  if (polled <= 0) return true;
  char buffer[16384];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

Answer Wire::read_answer(std::chrono::milliseconds limit) {
  Answer answer;
  auto deadline = Clock::now() + limit;
  std::string data = std::move(pending_);
  pending_.clear();
  // The first pass parses what was pending before anything is received. After a close one more
  // pass runs with `closed` set, so the last bytes still count.
  for (bool closed = false;; closed = closed || !receive(data, deadline)) {
    answer = Answer{};
    answer.closed = closed;
    std::size_t head_end = data.find("\r\n\r\n");
    // Interim "100 Continue" answers come before the one that counts.
    while (head_end != std::string::npos && data.size() > 13 && data.compare(8, 5, " 100 ") == 0) {
      data.erase(0, head_end + 4);
      head_end = data.find("\r\n\r\n");
    }
    if (head_end != std::string::npos) {
      parse_head(std::string_view(data).substr(0, head_end), answer);
      std::string_view rest = std::string_view(data).substr(head_end + 4);
      // These have no body whatever their headers say; after a 101 the rest belongs to the new
      // protocol and is left for `read_for`.
      if (answer.status == 101 || answer.status == 204 || answer.status == 304) {
        pending_ = std::string(rest);
        answer.complete = true;
        return answer;
      }
      // Chunked coding is tested first because it overrides a content-length. The lookup adds an
      // empty "transfer-encoding" entry when the server sent none.
      if (lower(answer.headers["transfer-encoding"]).find("chunked") != std::string::npos) {
        answer.complete = dechunk(rest, answer.body);
      } else if (auto length = answer.headers.find("content-length");
                 length != answer.headers.end()) {
        std::size_t size = std::strtoull(length->second.c_str(), nullptr, 10);
        answer.complete = rest.size() >= size;
        answer.body = std::string(rest.substr(0, std::min(size, rest.size())));
        if (answer.complete) pending_ = std::string(rest.substr(size));
      } else {
        answer.body = std::string(rest);
        // With neither header only the close marks the end of the body.
        answer.complete = closed;
      }
      if (answer.complete) return answer;
    }
    if (closed || Clock::now() >= deadline) return answer;
  }
}

std::string Wire::read_for(std::chrono::milliseconds limit) {
  std::string data = std::move(pending_);
  pending_.clear();
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (!receive(data, deadline)) break;
  }
  return data;
}

void Wire::end_sending() {
  ::shutdown(fd_, SHUT_WR);
}

void Wire::reset() {
  // Lingering on with a time of 0 makes close drop unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace sidecar::fuzz
