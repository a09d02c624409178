// The local listener's TLS identity: a self-signed certificate with its own key, made once and
// kept in a folder of the data folder (the key readable by the user alone), so that a device
// that accepted it once meets the same one after every restart. A new address or the end of
// its time brings a new certificate for the same key.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace sidecar::remote {

inline constexpr const char* kCertificateFile = "certificate.pem";
inline constexpr const char* kKeyFile = "key.pem";
// Devices refuse server certificates valid for longer than about two years.
inline constexpr std::chrono::days kCertificateLifetime{825};
// A certificate this close to its end is replaced before a start.
inline constexpr std::chrono::days kCertificateRenewal{30};

// The server context for a listener on `address`: the kept certificate when it names the
// address and stays valid for a while yet, else a new one kept in its place; the reason when
// neither can be had.
std::variant<std::shared_ptr<boost::asio::ssl::context>, std::string> listener_tls(
    const std::filesystem::path& folder, const boost::asio::ip::address& address);

}  // namespace sidecar::remote
