// A page's call through a desktop that is not running: the answer arrives through the main
// loop, which the call turns until it does.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/desktop.hpp"

namespace velmora::testing {

// The parsed answer of `message` from `window` at `uri`, or null (and a failure) after 10 s.
inline nlohmann::json call_bridge(fw::Desktop& desktop, const std::string& window,
                                  const std::string& message,
                                  std::string_view uri = "velmora-app://localhost/") {
  std::optional<std::string> answer;
  desktop.handle_message(window, uri, message,
                         [&answer](std::string text) { answer = std::move(text); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  if (!answer) {
    ADD_FAILURE() << "no answer to " << message;
    return nullptr;
  }
  return nlohmann::json::parse(*answer);
}

}  // namespace velmora::testing
