// What the start-up task asks of the window layer. The desktop backend creates the real
// windows on the main thread and answers when they exist; tests put a recording double here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "framework/result.hpp"

namespace velmora::windows {

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;

  // The main window "main" (or, when it exists, brings it forward).
  virtual boost::asio::awaitable<fw::Result<void>> create_main_window() = 0;
  // The loading window "loading", 640 by 480 on the page "/loading".
  virtual boost::asio::awaitable<fw::Result<void>> create_loading_window() = 0;
  // The same request as the window's close button; fails when the window is gone.
  virtual fw::Result<void> close_window(std::string_view label) = 0;
};

}  // namespace velmora::windows
