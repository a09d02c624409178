/*
 * Keeps the pairing state in memory under one mutex: the current code, the wrong tries and the
 * paired devices. current_code makes a code when there is none or it has timed out; pair checks a
 * sent code against the limits and exchanges it for a Device, whose id and token authenticate
 * accepts until revoke or close removes it. close is final: no code is made and no device paired
 * after it. new_code and failed take no lock, as their callers hold it.
 */
#include "remote/pairing.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "http/guard.hpp"
#include "store/ids.hpp"

namespace sidecar::remote {
namespace {

void fill_random(void* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    // getrandom may return fewer bytes than asked for, so the loop goes on with the rest.
    ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random numbers from the kernel");
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  fill_random(raw.data(), raw.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : raw) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

std::string random_digits(std::size_t count) {
  std::string out;
  while (out.size() < count) {
    std::uint32_t value = 0;
    fill_random(&value, sizeof value);
    // Values above the last whole multiple of 10 would favour the low digits.
    if (value >= 4294967290u) continue;
    out += static_cast<char>('0' + value % 10);
  }
  return out;
}

std::string client_of(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .to_string();
  return address.to_string();
}

void Pairing::new_code() {
  code_ = random_digits(6);
  code_expires_ = clock_() + kCodeLifetime;
  failures_ = 0;
}

std::string Pairing::current_code() {
  std::lock_guard lock(mutex_);
  if (closed_) return {};
  if (!code_ || clock_() >= code_expires_) new_code();
  return *code_;
}

// Counts a wrong code from `client`; how long it has to wait now.
std::chrono::seconds Pairing::failed(const std::string& client,
                                     std::chrono::steady_clock::time_point now) {
  recent_wrong_.push_back(now);
  // Only a client not yet known needs a place; a known one keeps its count however full the map
  // is.
  if (clients_.size() >= kClientsKept && !clients_.contains(client)) {
    clients_.erase(std::min_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
      return a.second.barred_until < b.second.barred_until;
    }));
  }
  auto& failures = clients_[client];
  ++failures.count;
  std::chrono::seconds wait{0};
  if (failures.count > kFreeTries) {
    // The 4th wrong code in a row gives 1 s, the 5th 2 s, the 15th 2048 s; the 16th gives 4096 s,
    // cut to 3600. The bound of 12 keeps the shift from overflowing.
    int doublings = std::min(failures.count - kFreeTries - 1, 12);
    wait = std::min<std::chrono::seconds>(kFirstWait * (1 << doublings), kLongestWait);
  }
  failures.barred_until = now + wait;
  if (++failures_ >= kTries) {
    replaced_code_ = code_;
    new_code();
  }
  return wait;
}

Pairing::Attempt Pairing::pair(std::string_view code, std::string user_agent,
                               const std::string& client) {
  std::lock_guard lock(mutex_);
  if (closed_) return {Outcome::Invalid};
  auto now = clock_();
  // A barred client learns nothing, not even whether the code is still valid.
  if (auto found = clients_.find(client);
      found != clients_.end() && now < found->second.barred_until) {
    // Rounded up below, so that 0.2 s left is told as 1 s and the client does not come back too
    // early.
    auto left = found->second.barred_until - now;
    return {Outcome::TooSoon, std::nullopt, std::chrono::ceil<std::chrono::seconds>(left)};
  }
  // Even the right code waits then: an answer to it would tell a guesser the code.
  while (!recent_wrong_.empty() && now - recent_wrong_.front() >= std::chrono::hours(1))
    recent_wrong_.pop_front();
  if (recent_wrong_.size() >= kWrongCodesPerHour) {
    auto left = recent_wrong_.front() + std::chrono::hours(1) - now;
    return {Outcome::TooSoon, std::nullopt, std::chrono::ceil<std::chrono::seconds>(left)};
  }
  if (!code_ || now >= code_expires_) return {Outcome::Invalid};
  if (!http::constant_time_equal(code, *code_)) {
    // The replaced code was right a while ago, so sending it is not counted as a failure.
    if (replaced_code_ && http::constant_time_equal(code, *replaced_code_))
      return {Outcome::Invalid};
    return {Outcome::Wrong, std::nullopt, failed(client, now)};
  }
  // Cleared before the device is made; the next call of current_code draws a new one.
  code_.reset();  // single use
  replaced_code_.reset();
  clients_.erase(client);
  Device device{new_id("dev_"), random_hex(32), now_ms(), std::move(user_agent)};
  devices_.push_back(device);
  return {Outcome::Paired, std::move(device)};
}

std::optional<std::string> Pairing::authenticate(std::string_view id,
                                                 std::string_view token) const {
  std::lock_guard lock(mutex_);
  std::optional<std::string> found;
  // Every device is compared, so the time says nothing about which one came close.
  for (const auto& device : devices_) {
    // & instead of && makes both comparisons run, so a wrong id takes no shorter path than a wrong
    // token.
    int same = static_cast<int>(http::constant_time_equal(id, device.id)) &
               static_cast<int>(http::constant_time_equal(token, device.token));
    if (same) found = device.id;
  }
  return found;
}

std::vector<Device> Pairing::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

bool Pairing::revoke(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (it->id == id) {
      devices_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> Pairing::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  code_.reset();
  replaced_code_.reset();
  clients_.clear();
  recent_wrong_.clear();
  std::vector<std::string> ids;
  for (const auto& device : devices_) ids.push_back(device.id);
  devices_.clear();
  return ids;
}

}  // namespace sidecar::remote
