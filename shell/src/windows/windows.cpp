/*
 * Builds the application's windows on the main thread and keeps the main window's placement saved.
 * Window events become tokens in a GeometryLink; a task on the asynchronous run time takes them,
 * waits, and posts the save back to the main thread, where the window-state plugin does it.
 * DesktopWindowLayer holds the application weakly, locks it for each request and passes creation
 * on to the free functions. Failures travel back as results, except a missing configuration
 * folder, which is fatal.
 */
#include "windows.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>

#include "config/app_config.hpp"
#include "config/init_script.hpp"
#include "framework/desktop.hpp"
#include "framework/main_thread.hpp"
#include "framework/plugins/window_state.hpp"
#include "lib/fatal.hpp"
#include "logging/logger.hpp"

namespace velmora::windows {

namespace asio = boost::asio;

namespace {

// Turns a missing desktop into an error result that the main-thread closures can return as it is.
fw::Result<std::shared_ptr<fw::Desktop>> desktop_for(fw::App& app) {
  auto desktop = fw::desktop_of(app);
  if (!desktop) return fw::fail("the desktop is not running");
  return desktop;
}

}  // namespace

fw::WindowOptions webview_browser_args(fw::WindowOptions builder, fw::App& app) {
  builder.browser_args = std::string(kBrowserArgs);
  auto config = fw::config_home();
  if (!config) fatal_startup("Failed to get config dir");
  // `config` is dereferenced here without another test, so this relies on fatal_startup not
  // returning.
  builder.data_directory = *config / app.identity().product_name;
  return builder;
}

void forward_window_geometry_event(GeometryLink& link, fw::WindowEvent event) {
  if (event == fw::WindowEvent::Moved || event == fw::WindowEvent::Resized) {
    // A full channel means a save is pending already; a closed one means the window is gone.
    (void)link.channel.try_send(boost::system::error_code{}, true);
  } else if (event == fw::WindowEvent::Destroyed) {
    // The flag must be set before the send. If the channel is full, this send is dropped, but the
    // token still waiting there makes the loop run once more and then see the flag. Set
    // afterwards, the flag could be missed and the loop would wait for a token that never comes.
    link.closed = true;
    (void)link.channel.try_send(boost::system::error_code{}, false);
  }
}

// The delay starts at the first token and is not extended by later ones. With moves at 0, 50 and
// 100 ms, the first is saved at about 200 ms; the second has waited in the channel and leads to a
// save at about 400 ms, and the third is dropped. The last placement is therefore still covered.
asio::awaitable<void> run_save_loop(const std::shared_ptr<GeometryLink>& link,
                                    const std::function<bool()>& save) {
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    auto [error, geometry] =
        co_await link->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    // A false token or a channel error ends the loop without another save.
    if (error || !geometry) break;
    asio::steady_timer delay(executor, kSaveDelay);
    co_await delay.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!save()) break;
    if (link->closed) break;  // the pending save has gone out; the window is no more
  }
}

asio::awaitable<void> save_window_state_task(fw::AppHandle app,
                                             std::shared_ptr<GeometryLink> link) {
  std::weak_ptr<fw::App> weak = app;
  app.reset();  // the task must not keep the application alive
  // The application is locked just long enough to post. The posted closure then holds a strong
  // handle until it has run, so the save never meets a destroyed application.
  std::function<bool()> save = [weak] {
    auto current = weak.lock();
    if (!current) return false;
    (void)fw::post_to_main([current] { save_window_state_on_main(current); });
    return true;
  };
  // `save` is passed by reference and stays valid because this frame is suspended until the loop
  // ends.
  co_await run_save_loop(link, save);
}

// Does nothing when the desktop or the plugin is absent, and a failed save leaves just a debug
// line, since no caller waits for the outcome.
void save_window_state_on_main(const fw::AppHandle& app) {
  auto desktop = fw::desktop_of(*app);
  if (!desktop) return;
  auto* plugin = desktop->plugin_as<fw::plugins::WindowStatePlugin>("window-state");
  if (plugin == nullptr) return;
  auto saved = plugin->save(*desktop, kStateFlags);
  if (!saved) {
    logging::debug(logging::kWindows, "window state not saved",
                   {logging::Field::text("error", saved.error().message)});
  }
}

asio::awaitable<fw::Result<void>> create_main_window(const fw::AppHandle& app) {
  // Taken here, before the switch to the main thread, so that the channel made inside `work` uses
  // the executor of this coroutine.
  auto executor = co_await asio::this_coro::executor;
  std::function<fw::Result<void>()> work = [app, executor]() -> fw::Result<void> {
    auto desktop = desktop_for(*app);
    if (!desktop) return desktop.error();
    // Returning here also avoids a second event handler and a second save task for the same
    // window.
    if (auto existing = (*desktop)->window(kMainLabel)) {
      (void)existing->set_focus();
      (void)existing->unminimize();
      return {};
    }
    fw::WindowOptions options;
    options.label = std::string(kMainLabel);
    options.url_path = "/";
    options = webview_browser_args(std::move(options), *app);
    options.title = std::string(kMainTitle);
    options.maximized = true;
    options.visible = true;
    options.framework_drag_drop = false;
    options.zoom_hotkeys = false;
    options.init_scripts = {std::string(config::kMainWindowInitScript)};
    // The window-decorations plugin's overlay title bar; GTK needs it before the window shows.
    options.overlay_titlebar = true;
    auto window = (*desktop)->create_window(options);
    if (!window) return window.error();
    (void)(*window)->set_focus();

    // The event handler and the save task share ownership of the link, so neither can be left with
    // a dangling channel when the other goes first.
    auto link = std::make_shared<GeometryLink>(executor);
    (*window)->on_event([link](fw::Window&, fw::WindowEvent event) {
      forward_window_geometry_event(*link, event);
    });
    app->runtime().spawn(save_window_state_task(app, link));
    return {};
  };
  auto made = co_await fw::run_on_main(work);
  // Two layers of failure: an empty `made` means that the work gave no answer, while the inner
  // result carries the error of the work itself.
  if (!made) co_return fw::fail("the window loop has ended");
  co_return std::move(*made);
}

// Unlike the main window, this one does not look for an existing window with its label and starts
// no save task.
asio::awaitable<fw::Result<void>> create_loading_window(const fw::AppHandle& app) {
  std::function<fw::Result<void>()> work = [app]() -> fw::Result<void> {
    auto desktop = desktop_for(*app);
    if (!desktop) return desktop.error();
    fw::WindowOptions options;
    options.label = std::string(kLoadingLabel);
    options.url_path = "/loading";
    options = webview_browser_args(std::move(options), *app);
    options.centered = true;
    options.resizable = false;
    options.visible = true;
    options.inner_size = std::pair{640, 480};
    auto window = (*desktop)->create_window(options);
    if (!window) return window.error();
    return {};
  };
  auto made = co_await fw::run_on_main(work);
  if (!made) co_return fw::fail("the window loop has ended");
  co_return std::move(*made);
}

asio::awaitable<fw::Result<void>> DesktopWindowLayer::create_main_window() {
  auto app = app_.lock();
  if (!app) co_return fw::fail("the application has ended");
  // The local `app` keeps the application alive, and the reference passed here valid, across the
  // wait. The namespace qualifier is needed because the member of the same name hides the free
  // function.
  co_return co_await windows::create_main_window(app);
}

asio::awaitable<fw::Result<void>> DesktopWindowLayer::create_loading_window() {
  auto app = app_.lock();
  if (!app) co_return fw::fail("the application has ended");
  co_return co_await windows::create_loading_window(app);
}

fw::Result<void> DesktopWindowLayer::close_window(std::string_view label) {
  auto app = app_.lock();
  if (!app) return fw::fail("the application has ended");
  // The closure owns a copy of the label because, after a timeout, it may run when the caller's
  // view is gone.
  auto close = [app, name = std::string(label)]() -> fw::Result<void> {
    auto desktop = desktop_for(*app);
    if (!desktop) return desktop.error();
    auto window = (*desktop)->window(name);
    if (!window) return fw::fail("window " + name + " is closed");
    return window->close();
  };
  // The main thread must run the closure directly: waiting for a posted one would block the very
  // thread that has to run it.
  if (fw::on_main_thread()) return close();
  // Shared so that a closure that runs after the timeout still has a promise to set.
  auto promise = std::make_shared<std::promise<fw::Result<void>>>();
  auto answer = promise->get_future();
  if (!fw::post_to_main([promise, close] { promise->set_value(close()); })) {
    return fw::fail("the window loop has ended");
  }
  // The main thread never waits for the run time, so this wait ends unless the loop is gone.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return fw::fail("the window loop did not answer");
  }
  return answer.get();
}

}  // namespace velmora::windows
