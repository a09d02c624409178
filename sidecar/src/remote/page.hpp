// What the remote-access listener serves besides the API: the sidecar's own copy of the built
// interface, with a script that hands it the device's credentials, and the pairing page.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "http/types.hpp"
#include "remote/access.hpp"

namespace sidecar::remote {

// index.html of the interface, loading the connection script before the interface's own.
std::optional<http::RawBody> index_page(const std::filesystem::path& pages, const Run& run);
// A file of the folder "assets"; nullopt for a name that is no file there.
std::optional<http::RawBody> asset(const std::filesystem::path& pages, std::string_view name);
http::RawBody pairing_page();
http::RawBody pairing_script();
// Puts the device's stored credentials where the interface looks for its connection, or sends
// a device that has none (or whose credentials were revoked) to the pairing page.
http::RawBody connection_script();

}  // namespace sidecar::remote
