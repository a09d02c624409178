// The main and loading windows, and the saving of the main window's placement shortly after
// every move or resize.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "window_layer.hpp"

namespace velmora::windows {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kLoadingLabel = "loading";
inline constexpr std::string_view kMainTitle = "Velmora Command Center";
// The extra browser arguments of the original web view; this web view has no equivalent.
inline constexpr std::string_view kBrowserArgs =
    "--proxy-bypass-list=<-loopback> "
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
// Size, position, maximised and full-screen state.
inline constexpr std::uint32_t kStateFlags = 0x27;
inline constexpr std::chrono::milliseconds kSaveDelay{200};

// One token, no data: a save is wanted. Its second value is false for the window's end.
using GeometryChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

struct GeometryLink {
  explicit GeometryLink(const boost::asio::any_io_executor& executor) : channel(executor, 1) {}
  GeometryChannel channel;
  std::atomic<bool> closed{false};
};

// Sets the shared web-view options (browser arguments, data folder "<config home>/Velmora").
// Without a configuration folder the program stops with "Failed to get config dir".
fw::WindowOptions webview_browser_args(fw::WindowOptions builder, fw::App& app);

// Main thread: the window's event handler. Moves and resizes put a token into the channel
// without waiting (dropped while one is pending); the window's end closes it.
void forward_window_geometry_event(GeometryLink& link, fw::WindowEvent event);

// Waits for tokens; 200 ms after each it calls `save` (false: stop). Ends when the window's
// end comes, after a save still pending.
boost::asio::awaitable<void> run_save_loop(const std::shared_ptr<GeometryLink>& link,
                                           const std::function<bool()>& save);

// Waits for tokens; 200 ms after each it posts the save to the main thread.
boost::asio::awaitable<void> save_window_state_task(fw::AppHandle app,
                                                    std::shared_ptr<GeometryLink> link);

// Main thread: the window-state plugin saves its windows with kStateFlags; errors ignored.
void save_window_state_on_main(const fw::AppHandle& app);

// From the asynchronous run time; the windows are made on the main thread. The handle is taken
// by reference (the caller awaits at once): see run_on_main.
boost::asio::awaitable<fw::Result<void>> create_main_window(const fw::AppHandle& app);
boost::asio::awaitable<fw::Result<void>> create_loading_window(const fw::AppHandle& app);

// The window layer the start-up task uses.
class DesktopWindowLayer : public WindowLayer {
 public:
  explicit DesktopWindowLayer(std::weak_ptr<fw::App> app) : app_(std::move(app)) {}
  boost::asio::awaitable<fw::Result<void>> create_main_window() override;
  boost::asio::awaitable<fw::Result<void>> create_loading_window() override;
  fw::Result<void> close_window(std::string_view label) override;

 private:
  std::weak_ptr<fw::App> app_;
};

}  // namespace velmora::windows
