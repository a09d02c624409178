// A native command's body as the dispatcher (commands.cpp) runs it: it reads its arguments
// from the request (CommandArgs), does the work and gives back the JSON text of its result, or
// the error the page's call is refused with. The dispatcher answers the page with it; a body
// never answers itself.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/invoke.hpp"
#include "framework/result.hpp"

namespace velmora {

using CommandResult = fw::Result<std::string>;

// Runs on the calling thread.
using InlineBody = CommandResult (*)(fw::InvokeRequest& request);
// Runs as a task on the asynchronous run time; the request outlives it.
using TaskBody = boost::asio::awaitable<CommandResult> (*)(fw::InvokeRequest& request);

// The JSON text of `value`.
std::string json_text(const nlohmann::json& value);

// "null": the result of a command that answers nothing.
CommandResult null_result();
// "null" once `done` went through, else its error.
CommandResult null_result(const fw::Result<void>& done);

}  // namespace velmora
