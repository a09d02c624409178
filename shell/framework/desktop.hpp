// The desktop: the window event loop, the windows by label, the plugins and the command
// bridge. The neutral part here keeps the bookkeeping; gtk.desktop.cpp runs the loop and the
// single-instance hand-off.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "context.hpp"
#include "invoke.hpp"
#include "plugin.hpp"
#include "window.hpp"

namespace velmora::fw {

struct RunOptions {
  // Lets a WebDriver session drive the pages (a flag only tests pass).
  bool automation = false;
};

class Desktop : public std::enable_shared_from_this<Desktop> {
 public:
  using SetupHook = std::function<void(Desktop&)>;
  using ExitHook = std::function<void(Desktop&)>;
  using SecondInstanceHook =
      std::function<void(Desktop&, std::vector<std::string> args, std::string cwd)>;

  Desktop(AppHandle app, std::shared_ptr<const AppContext> context);
  ~Desktop();

  AppHandle app() const { return app_; }
  const AppContext& context() const { return *context_; }

  void add_plugin(std::unique_ptr<Plugin> plugin);
  Plugin* plugin(std::string_view name) const;
  template <class T>
  T* plugin_as(std::string_view name) const {
    return dynamic_cast<T*>(plugin(name));
  }
  // The handler of every command that is not a plugin command.
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void on_setup(SetupHook hook) { setup_hook_ = std::move(hook); }
  void on_exit(ExitHook hook) { exit_hooks_.push_back(std::move(hook)); }
  void on_second_instance(SecondInstanceHook hook) { second_instance_ = std::move(hook); }

  // Runs the loop on the calling (main) thread until the application ends; answers the
  // process's exit status. A later start hands its arguments to the running one and answers 0.
  int run(int argc, char** argv, RunOptions options = {});
  // The arguments of this start (without the program name).
  const std::vector<std::string>& start_args() const { return start_args_; }

  // Main thread. Fails when a window of that label exists or the native window cannot be made.
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options);
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Ends the loop (any thread); `restart` starts the program again once it has ended.
  void exit(int code);
  void restart();

  // The bridge's entry: one message from the page of `window`, whose document is at `uri`.
  // `reply` is called once, on the main thread, with the answer envelope's JSON text.
  void handle_message(const std::string& window_label, std::string_view uri,
                      std::string_view message, std::function<void(std::string)> reply);
  // Calls window.__VELMORA_INTERNALS__.runCallback(id, message) in the window (any thread).
  void run_callback(const std::string& window_label, std::uint64_t callback_id,
                    std::string message_json);
  // Whether a document at `uri` is one of ours (the scheme, or the development origin).
  bool is_own_page(std::string_view uri) const;

  struct Backend;

 private:
  void window_gone(const std::string& label);
  void run_setup();
  void run_exit();
  void dispatch(InvokeRequest& request);

  AppHandle app_;
  std::shared_ptr<const AppContext> context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
  std::vector<ExitHook> exit_hooks_;
  SecondInstanceHook second_instance_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::vector<std::string> start_args_;
  RunOptions run_options_;
  std::unique_ptr<Backend> backend_;
  int exit_code_ = 0;
  bool restart_ = false;
  bool exited_ = false;
  friend struct WindowBackend;
  friend struct DesktopBackendAccess;
};

// The desktop an application runs in, once `run` has put it into the application state.
std::shared_ptr<Desktop> desktop_of(App& app);

}  // namespace velmora::fw
