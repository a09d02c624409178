#include "remote/pairing.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "http/guard.hpp"
#include "store/ids.hpp"

namespace sidecar::remote {
namespace {

void fill_random(void* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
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

std::string Pairing::current_code() {
  std::lock_guard lock(mutex_);
  if (closed_) return {};
  if (!code_ || tries_left_ <= 0 || clock_() >= code_expires_) {
    code_ = random_digits(6);
    code_expires_ = clock_() + kCodeLifetime;
    tries_left_ = kTries;
  }
  return *code_;
}

Pairing::Attempt Pairing::pair(std::string_view code, std::string user_agent) {
  std::lock_guard lock(mutex_);
  if (closed_ || !code_ || tries_left_ <= 0 || clock_() >= code_expires_)
    return {Outcome::Invalid, std::nullopt};
  if (!http::constant_time_equal(code, *code_)) {
    --tries_left_;
    return {Outcome::Wrong, std::nullopt};
  }
  code_.reset();  // single use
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
  std::vector<std::string> ids;
  for (const auto& device : devices_) ids.push_back(device.id);
  devices_.clear();
  return ids;
}

}  // namespace sidecar::remote
