// TLS for a listener that serves over HTTPS: its server context, and its connections' transport
// (tls_transport in http/transport.hpp, made in tls.cpp).
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <variant>

#include "http/transport.hpp"

namespace sidecar::http {

// A server context with this certificate and key (PEM); the reason when they do not load.
std::variant<std::shared_ptr<asio::ssl::context>, std::string> server_context(
    const std::string& certificate_pem, const std::string& key_pem);

}  // namespace sidecar::http
