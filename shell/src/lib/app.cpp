/*
 * Assembles the application and ties its life cycle together. The context is built first, because
 * the app takes its identity from it and the plugins their settings; then handlers are attached
 * and the desktop runs. Setup brings up logging, events and the window layer before it spawns the
 * start-up task, which depends on them. Later callbacks bring the main window forward for a second
 * launch and stop the sidecar on exit. The app's managed state is what links these steps, holding
 * the log guard, the window layer and the desktop.
 */
#include "app.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "commands.hpp"
#include "config/app_config.hpp"
#include "fatal.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/plugins/updater.hpp"
#include "framework/plugins/window_state.hpp"
#include "init/startup.hpp"
#include "logging/logger.hpp"
#include "proxy_env.hpp"
#include "server/kill.hpp"
#include "type_registry.hpp"
#include "typed_events.hpp"
#include "windows/windows.hpp"

namespace velmora {

namespace {

constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

// Input and output of the context thread. It lives on the creating function's stack, which is
// sound because that function joins the thread before reading the result or returning.
struct ContextJob {
  std::shared_ptr<fw::AssetProvider> assets;
  std::shared_ptr<fw::AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = config::build_app_context(std::move(job->assets));
  } catch (const std::exception&) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
std::shared_ptr<fw::AppContext> build_context_on_thread(std::shared_ptr<fw::AssetProvider> assets) {
  ContextJob job{std::move(assets), nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, build_context_thread, &job);
  // The attributes are read only while the thread is created, so they can go before it ends.
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal_startup("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) fatal_startup("failed to build the application context");
  return job.context;
}

// A WebDriver session may drive the pages only when a test asks for it twice over: the
// driver's flag on the command line and our variable in the environment.
bool automation_requested(int argc, char** argv) {
  const char* allowed = std::getenv("VELMORA_TEST_AUTOMATION");
  // The match is exact: "1" allows automation, while "true" or an empty value does not, whatever
  // the command line says.
  if (allowed == nullptr || std::strcmp(allowed, "1") != 0) return false;
  // Starts at 1 to pass over the program name.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
  return false;
}

void register_plugins(fw::Desktop& desktop, const fw::AppContext& context) {
  namespace plugins = fw::plugins;
  // The core facilities.
  desktop.add_plugin(plugins::make_app_plugin());
  desktop.add_plugin(plugins::make_event_plugin());
  desktop.add_plugin(plugins::make_window_plugin());
  desktop.add_plugin(plugins::make_webview_plugin());
  // The plugins in their order; single instance is the desktop's own (on_second_instance).
  std::vector<std::string> schemes;
  // Each configured scheme must be a string; the list is copied because the plugin takes ownership
  // of it.
  for (const auto& scheme : context.plugin_settings["deep-link"]["desktop"]["schemes"]) {
    schemes.push_back(scheme.get<std::string>());
  }
  desktop.add_plugin(plugins::make_deep_link_plugin(std::move(schemes)));
  desktop.add_plugin(plugins::make_os_plugin());
  desktop.add_plugin(std::make_unique<plugins::WindowStatePlugin>(
      windows::kStateFlags, std::set<std::string>{std::string(windows::kLoadingLabel)}));
  desktop.add_plugin(plugins::make_store_plugin());
  desktop.add_plugin(plugins::make_dialog_plugin());
  desktop.add_plugin(plugins::make_shell_plugin());
  desktop.add_plugin(plugins::make_process_plugin());
  desktop.add_plugin(plugins::make_opener_plugin());
  desktop.add_plugin(plugins::make_clipboard_plugin());
  desktop.add_plugin(plugins::make_http_plugin());
  desktop.add_plugin(plugins::make_notification_plugin());
  desktop.add_plugin(plugins::make_decorations_plugin());
  auto updater = plugins::UpdaterSettings::from_json(context.plugin_settings["updater"]);
  // Updater settings that cannot be read fall back to defaults, so the plugin is registered either
  // way.
  desktop.add_plugin(plugins::make_updater_plugin(updater ? *updater : plugins::UpdaterSettings{}));
}

}  // namespace

int app_main(int argc, char** argv) {
  // Both spellings are handled because programs differ in which one they read. This comes before
  // run() starts the context thread, as changing the environment while other threads read it is
  // unsafe.
  ensure_loopback_no_proxy("NO_PROXY");
  ensure_loopback_no_proxy("no_proxy");
  return run(argc, argv);
}

int run(int argc, char** argv) {
  // The command set and the two typed events; the registry is built once, before any call.
  TypeCollection types;
  // Called for its effect on `types`, which describe_event_types() below extends with the events.
  auto specs = command_specs(types);
  (void)specs;
  auto events = make_event_registry();
  describe_event_types(types);

  auto assets = config::make_asset_provider(config::embedded_asset_table());
  auto context = build_context_on_thread(std::move(assets));

  auto app = fw::App::create(context->identity);
  auto desktop = std::make_shared<fw::Desktop>(app, context);
  register_plugins(*desktop, *context);
  desktop->set_command_handler([](fw::InvokeRequest& request) { return invoke_handler(request); });
  // The callback owns a share of the registry, which keeps it alive until setup mounts it. All
  // handlers are attached before run(), which may call them.
  desktop->on_setup([events](fw::Desktop& running) { setup_app(running, events); });
  desktop->on_second_instance(
      [](fw::Desktop& running, const std::vector<std::string>& args, const std::string& cwd) {
        on_second_instance(running, args, cwd);
      });
  desktop->on_exit([](fw::Desktop& running) { on_run_event(*running.app(), RunEvent::Exit); });
  app->state().manage<fw::Desktop>(desktop);

  int status = desktop->run(argc, argv, {automation_requested(argc, argv)});
  return status;
}

void setup_app(fw::Desktop& desktop, std::shared_ptr<EventRegistry> events) {
  fw::AppHandle app = desktop.app();
  auto log_dir = app->paths().app_log_dir();
  if (!log_dir) fatal_startup("failed to resolve app log dir");
  auto guard = logging::init_logging(*log_dir);
  if (!guard) fatal_startup(guard.error().message);
  // The guard is handed to the app's state because a local one would be destroyed when setup
  // returns, while logging is still needed.
  app->state().manage<logging::LogGuard>(std::make_shared<logging::LogGuard>(std::move(*guard)));
  mount_events(*app, std::move(events));
  // Must be in place before the task below is spawned: start-up looks the layer up and treats its
  // absence as fatal.
  app->state().manage<windows::WindowLayer>(std::make_shared<windows::DesktopWindowLayer>(app));
  app->runtime().spawn(init::startup_task(app));
}

void on_second_instance(fw::Desktop& desktop, const std::vector<std::string>& args,
                        const std::string&) {
  // Links are handed over before the window check, so they are passed on even when the second
  // launch comes before the main window exists.
  fw::plugins::hand_links_to_deep_link(desktop, args);
  auto main = desktop.window(windows::kMainLabel);
  if (!main) return;
  (void)main->set_focus();
  (void)main->unminimize();
}

void on_run_event(fw::App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  logging::info(logging::kLib, "Received Exit");
  // Runs on the exit event, so the sidecar process is told to end along with the application that
  // started it.
  server::kill_sidecar(app);
}

}  // namespace velmora
