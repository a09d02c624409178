/*
 * Finds the address the remote listener binds to, either from the machine's own network interfaces
 * or by asking the tailscale program. Both ways return a variant: the address, or a sentence
 * saying why there is none, which the caller can show as it is.
 */
#include "remote/addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "process/run.hpp"

namespace sidecar::remote {
namespace {

namespace ip = boost::asio::ip;
using json = nlohmann::json;

// The mask keeps the upper four bits, so 172.16 to 172.31 match: 20 & 0xF0 is 16, while 32 & 0xF0
// is 32.
bool private_v4(const ip::address_v4& address) {
  auto bytes = address.to_bytes();
  return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) ||
         (bytes[0] == 192 && bytes[1] == 168);
}

// Matches fc00::/7, a first byte of FC or FD. Link-local fe80:: fails, as FE & FE stays FE.
bool unique_local_v6(const ip::address_v6& address) {
  return (address.to_bytes()[0] & 0xFE) == 0xFC;
}

// Leading blank lines are skipped. Without a newline the computed length runs past the end, and
// substr cuts it to the rest of the text.
std::string first_line(const std::string& text) {
  auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

// The brackets keep an IPv6 address's colons apart from the one before the port.
std::string url_host(const ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

// Takes the first private address of each family in interface order and prefers IPv4 wherever it
// was found.
std::variant<ip::address, std::string> private_network_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::string("the network interfaces cannot be read");
  std::optional<ip::address> v4, v6;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface may be listed without an address, so the pointer is tested before its family is
    // read.
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
      continue;
    if (entry->ifa_addr->sa_family == AF_INET && !v4) {
      auto* raw = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      // The socket structure holds network byte order, while address_v4 expects the host's.
      ip::address_v4 address(ntohl(raw->sin_addr.s_addr));
      if (private_v4(address)) v4 = address;
    } else if (entry->ifa_addr->sa_family == AF_INET6 && !v6) {
      auto* raw = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      ip::address_v6::bytes_type bytes;
      std::copy(std::begin(raw->sin6_addr.s6_addr), std::end(raw->sin6_addr.s6_addr),
                bytes.begin());
      ip::address_v6 address(bytes);
      if (unique_local_v6(address)) v6 = address;
    }
  }
  ::freeifaddrs(list);
  if (v4) return *v4;
  if (v6) return *v6;
  return std::string("This machine has no address on a private network");
}

// What `tailscale status --json` said, read apart from the coroutine (the coroutine rule,
// docs/ARCHITECTURE.md).
std::variant<ip::address, std::string> tailnet_address_from(const process::RunResult& result) {
  // The checks go from the most specific cause to the least, so a missing program is not reported
  // as one that is not running.
  if (result.not_found) return std::string("Tailscale is not installed on this machine");
  if (result.timed_out) return std::string("Tailscale did not answer");
  json status = json::parse(result.out, nullptr, false);
  // The first line of the error output, if there is one, is added to the reason.
  if (result.exit_code != 0 || !status.is_object()) {
    std::string reason = first_line(result.err);
    return "Tailscale is not running" + (reason.empty() ? std::string() : ": " + reason);
  }
  std::string state = status.value("BackendState", "");
  if (state != "Running") {
    return "Tailscale is not connected" +
           (state.empty() ? std::string() : " (state " + state + ")");
  }
  json addresses = status.contains("Self") && status["Self"].is_object()
                       ? status["Self"].value("TailscaleIPs", json::array())
                       : json::array();
  // The top-level list is used only when the machine's own entry gives no addresses.
  if (addresses.empty()) addresses = status.value("TailscaleIPs", json::array());
  for (const auto& entry : addresses) {
    if (!entry.is_string()) continue;
    boost::system::error_code ec;
    auto address = ip::make_address(entry.get<std::string>(), ec);
    if (!ec && address.is_v4()) return address;
  }
  return std::string("Tailscale names no IPv4 address for this machine");
}

process::RunOptions tailscale_status() {
  process::RunOptions options;
  options.spawn = {{"tailscale", "status", "--json"}, {}, process::child_environment()};
  // Limits how long a start can wait for the program; running out of time is reported as no
  // answer.
  options.timeout = std::chrono::seconds(10);
  return options;
}

boost::asio::awaitable<std::variant<ip::address, std::string>> tailnet_address() {
  auto result = co_await process::run(tailscale_status());
  co_return tailnet_address_from(result);
}

}  // namespace sidecar::remote
