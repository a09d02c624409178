// The window-state plugin: the placement of every window not on its denylist, kept in
// ".window-state.json" in the application's configuration folder and applied when a window
// of that label is created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "framework/plugin.hpp"
#include "framework/window.hpp"

namespace velmora::fw::plugins {

enum StateFlags : std::uint32_t {
  kStateSize = 1u << 0,
  kStatePosition = 1u << 1,
  kStateMaximized = 1u << 2,
  kStateVisible = 1u << 3,
  kStateDecorations = 1u << 4,
  kStateFullscreen = 1u << 5,
};

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

class WindowStatePlugin : public Plugin {
 public:
  WindowStatePlugin(std::uint32_t flags, std::set<std::string> denylist)
      : flags_(flags), denylist_(std::move(denylist)) {}

  std::string_view name() const override { return "window-state"; }
  bool handle(PluginCall& call) override;
  void window_created(Desktop& desktop, Window& window) override;

  // Main thread: writes the current placement of the plugin's windows with `flags`, keeping
  // the entries of other labels that the file holds.
  Result<void> save(Desktop& desktop, std::uint32_t flags);
  // Main thread: applies the saved placement of `window` with `flags`, if there is one.
  Result<void> restore(Desktop& desktop, Window& window, std::uint32_t flags);
  Result<std::filesystem::path> file(Desktop& desktop) const;

 private:
  std::uint32_t flags_;
  std::set<std::string> denylist_;
};

}  // namespace velmora::fw::plugins
