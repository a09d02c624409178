// Pairing devices with the remote-access listener. The desktop shows a random code; a device
// that sends it back within its time and tries gets its own random token, which is what it
// authenticates with from then on (never the desktop's password). A code pairs one device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::remote {

struct Device {
  std::string id;                 // also the user name of its Basic credentials
  std::string token;              // the password of its Basic credentials
  std::int64_t connected_at = 0;  // when it paired, in ms since the epoch
  std::string user_agent;
};

class Pairing {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::minutes kCodeLifetime{10};
  static constexpr int kTries = 5;

  explicit Pairing(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // The code to show: the current one while it is valid, else a new one. Only the desktop asks,
  // so a code used up by wrong guesses stays unusable until the desktop shows a new one.
  std::string current_code();

  enum class Outcome { Paired, Wrong, Invalid };
  struct Attempt {
    Outcome outcome;
    std::optional<Device> device;
  };
  Attempt pair(std::string_view code, std::string user_agent);

  // The device whose credentials these are; compared in constant time.
  std::optional<std::string> authenticate(std::string_view id, std::string_view token) const;
  std::vector<Device> devices() const;
  bool revoke(const std::string& id);
  // Ends pairing: every device and the code; the ids of the devices that were paired.
  std::vector<std::string> close();

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::optional<std::string> code_;
  std::chrono::steady_clock::time_point code_expires_{};
  int tries_left_ = 0;
  std::vector<Device> devices_;
};

// Random bytes from the kernel, as lowercase hexadecimal.
std::string random_hex(std::size_t bytes);
// A random code of decimal digits, each equally likely.
std::string random_digits(std::size_t count);

}  // namespace sidecar::remote
