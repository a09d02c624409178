// Where the remote-access listener may listen: the machine's private network address, or its
// address on the tailnet.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <string>
#include <variant>

namespace sidecar::remote {

// A private IPv4 address (10/8, 172.16/12, 192.168/16) of an interface that is up, else a
// unique-local IPv6 address (fc00::/7); the reason when there is none.
std::variant<boost::asio::ip::address, std::string> private_network_address();

// The machine's IPv4 address on the tailnet, from `tailscale status --json`; the reason when
// the program is missing, not connected or names no address.
boost::asio::awaitable<std::variant<boost::asio::ip::address, std::string>> tailnet_address();

// "192.168.1.5" or "[fd00::5]": the address as it stands in a URL and a Host header.
std::string url_host(const boost::asio::ip::address& address);

}  // namespace sidecar::remote
