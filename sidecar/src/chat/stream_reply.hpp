// POST /session/:id/message: the engine's run, streamed to the client as "data: " lines
// (text/event-stream, one write per piece, no buffering).
#pragma once

#include "agent/engine.hpp"
#include "http/types.hpp"

namespace sidecar::chat {

http::asio::awaitable<http::Reply> stream_reply(http::Context& context, agent::Engine& engine);

}  // namespace sidecar::chat
