// Pairing devices with the remote-access listener. The desktop shows a random code; a device
// that sends it back within its time gets its own random token, which is what it
// authenticates with from then on (never the desktop's password). A code pairs one device.
// Wrong codes bar the client that sent them, and no other, for longer and longer; too many in
// all replace the code by a new one. Beyond an hourly number of wrong codes in all nobody may
// try until the oldest is an hour old: clients that change their address still get no more
// guesses than that.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // Wrong codes in all, from any clients, after which the code is replaced.
  static constexpr int kTries = 20;
  // Wrong codes a client may send in a row before it has to wait (typing errors); each one
  // after them doubles its wait, from kFirstWait up to kLongestWait.
  static constexpr int kFreeTries = 3;
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{3600};
  // Wrong codes in all, within the last hour, beyond which every try waits. One client alone
  // gets no more than 15 of them into its first hour; 60 an hour leave a guesser one chance in
  // about 700 a day of a six-digit code.
  static constexpr std::size_t kWrongCodesPerHour = 60;
  // Clients whose wrong codes are remembered; beyond, the one barred the shortest is forgotten.
  static constexpr std::size_t kClientsKept = 4096;

  explicit Pairing(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // The code to show: the current one while it is valid, else a new one.
  std::string current_code();

  // Invalid: the code was used, replaced or timed out; TooSoon: the client has to wait.
  enum class Outcome { Paired, Wrong, Invalid, TooSoon };
  struct Attempt {
    Outcome outcome;
    std::optional<Device> device = std::nullopt;
    std::chrono::seconds wait{0};  // until the client may try again
  };
  // `client` names the sender, as `client_of` gives it.
  Attempt pair(std::string_view code, std::string user_agent, const std::string& client);

  // The device whose credentials these are; compared in constant time.
  std::optional<std::string> authenticate(std::string_view id, std::string_view token) const;
  std::vector<Device> devices() const;
  bool revoke(const std::string& id);
  // Ends pairing: every device and the code; the ids of the devices that were paired.
  std::vector<std::string> close();

 private:
  struct Failures {
    int count = 0;  // wrong codes in a row
    std::chrono::steady_clock::time_point barred_until{};
  };

  void new_code();
  std::chrono::seconds failed(const std::string& client, std::chrono::steady_clock::time_point now);

  Clock clock_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::optional<std::string> code_;
  // The code replaced after too many wrong ones: a device that sends it is told to look again.
  std::optional<std::string> replaced_code_;
  std::chrono::steady_clock::time_point code_expires_{};
  int failures_ = 0;  // wrong codes for the current code
  std::unordered_map<std::string, Failures> clients_;
  std::deque<std::chrono::steady_clock::time_point> recent_wrong_;  // within the last hour
  std::vector<Device> devices_;
};

// Whom the back-off counts as one client: the whole address, IPv4 as such. Not an IPv6
// network: the devices of one home share theirs. A sender that changes its address meets the
// hourly bound in all instead.
std::string client_of(const boost::asio::ip::address& address);

// Random bytes from the kernel, as lowercase hexadecimal.
std::string random_hex(std::size_t bytes);
// A random code of decimal digits, each equally likely.
std::string random_digits(std::size_t count);

}  // namespace sidecar::remote
