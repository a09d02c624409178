// Splits a byte stream into text lines: a line ends at a line feed, which is removed with
// one carriage return directly before it; the last line without a line feed comes at the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::server {

class LineSplitter {
 public:
  void feed(std::string_view bytes) { pending_.append(bytes); }

  // The next complete line, or nullopt until more bytes arrive.
  std::optional<std::string> next_line() {
    auto end = pending_.find('\n', scanned_);
    if (end == std::string::npos) {
      scanned_ = pending_.size();
      return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // At the end of the stream: the last line, when bytes without a line feed are left.
  std::optional<std::string> finish() {
    if (pending_.empty()) return std::nullopt;
    std::string line = std::move(pending_);
    pending_.clear();
    scanned_ = 0;
    return line;
  }

 private:
  std::string pending_;
  std::size_t scanned_ = 0;
};

}  // namespace velmora::server
