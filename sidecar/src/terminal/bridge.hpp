// A terminal's one client: keystrokes from the WebSocket to the shell, the shell's output back
// in text frames cut at UTF-8 boundaries. One frame is in flight at a time, so a slow client
// slows the shell instead of filling the sidecar's memory.
#pragma once

#include "http/types.hpp"
#include "terminal/terminals.hpp"

namespace sidecar::terminal {

// Claims the terminal for the client; refuses with 404 (no such terminal of this owner) or
// 409 (it has its client already) before the upgrade.
http::WebSocketSession connect(Terminals& terminals, const std::string& id,
                               const std::string& owner);

}  // namespace sidecar::terminal
