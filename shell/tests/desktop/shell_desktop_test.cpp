// The real shell under Xvfb and a session bus, driven through WebKitGTK's WebDriver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "config/init_script.hpp"
#include "framework/assets.hpp"
#include "framework/scripts.hpp"
#include "support/desktop_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopShell : public ::testing::Test {
 protected:
  TempDir root;
  Environment environment = desktop_environment(root.path());
  std::string marker = home_marker(root.path());
  std::optional<WebDriver> driver;

  void SetUp() override { start(shell_binary()); }

  void TearDown() override {
    driver.reset();
    end_processes_with(marker);
  }

  void start(const std::string& binary) {
    fs::create_directories(root / "home");
    driver.emplace(binary, std::vector<std::string>{"--automation"}, environment, root.path());
  }

  void open_main() { ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true)); }

  // Calls a command from the current page: {"value": ...} or {"error": ...}.
  json invoke(const std::string& command, const json& args = json::object()) {
    return driver->run("try { return {value: await window.__VELMORA_INTERNALS__.invoke(" +
                       json(command).dump() + ", " + args.dump() +
                       ")}; } catch (error) { return {error}; }");
  }

  fs::path log_dir() const { return root / "data" / "com.velmora.center" / "logs"; }
};

TEST_F(DesktopShell, MainPageReachesTheShellUnderItsPolicy) {
  open_main();
  EXPECT_EQ(driver->run("return window.__VELMORA__.platform;"), "desktop-command");
  EXPECT_EQ(invoke("plugin:app|name"), json({{"value", "Velmora"}}));
  EXPECT_EQ(invoke("plugin:window|title"), json({{"value", "Velmora Command Center"}}));

  auto config = invoke("get_server_config");
  ASSERT_TRUE(config.contains("value")) << config;
  EXPECT_EQ(config["value"]["username"], "velmora");
  EXPECT_EQ(config["value"]["platform"], "desktop-command");
  EXPECT_TRUE(std::regex_match(config["value"]["serverURL"].get<std::string>(),
                               std::regex(R"(http://127\.0\.0\.1:\d+)")));
  EXPECT_EQ(config["value"]["password"].get<std::string>().size(), 36u);
  // The page, from our origin, reaches the real sidecar with those credentials.
  auto health = driver->run(R"(
    const config = await window.__VELMORA_INTERNALS__.invoke("get_server_config");
    const auth = "Basic " + btoa(`${config.username}:${config.password}`);
    for (let attempt = 0; attempt < 100; attempt++) {
      try {
        const response = await fetch(`${config.serverURL}/global/health`, {headers: {Authorization: auth}});
        if (response.ok) return response.status;
      } catch {}
      await new Promise((r) => setTimeout(r, 100));
    }
    return "unreachable";)");
  EXPECT_EQ(health, 200);

  // The page document carries the policy with our hashes; scripts carry none; paths without
  // a record are answered with the document.
  auto served = driver->run(R"(
    const get = async (path) => {
      const response = await fetch(path);
      return {status: response.status, type: response.headers.get("content-type"),
              csp: response.headers.get("content-security-policy"), body: await response.text()};
    };
    const script = document.querySelector("script[src]").getAttribute("src");
    return {index: await get("/"), unknown: await get("/no/such/page/"), script: await get(script)};
  )");
  ASSERT_TRUE(served.contains("index")) << served;
  const json& index = served["index"];
  EXPECT_EQ(index["type"], "text/html");
  ASSERT_TRUE(index["csp"].is_string()) << index;
  std::string csp = index["csp"];
  EXPECT_NE(csp.find("connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*"), std::string::npos);
  // Every script the shell adds to a page is named by its hash: the bridge, the window labels,
  // the title-bar flag, the thirteen global interface scripts, the link and title-bar scripts,
  // and the main window's initialisation script.
  std::vector<std::string> injected = {
      std::string(fw::bridge_script()), fw::window_label_script("main"),
      fw::window_label_script("loading"), std::string(fw::overlay_titlebar_script()),
      std::string(fw::framework_api_script())};
  for (auto script : fw::plugin_api_scripts()) injected.emplace_back(script);
  injected.emplace_back(fw::opener_script());
  injected.emplace_back(fw::decorations_script());
  injected.emplace_back(config::kMainWindowInitScript);
  ASSERT_EQ(injected.size(), 20u);
  EXPECT_TRUE(std::regex_search(
      csp, std::regex(R"(script-src 'self' 'unsafe-inline'( 'sha256-[A-Za-z0-9+/=]{44}'){20})")))
      << csp;
  for (const std::string& script : injected) {
    EXPECT_NE(csp.find(fw::csp_hash_source(script)), std::string::npos) << script.substr(0, 80);
  }
  EXPECT_EQ(served["unknown"]["body"], index["body"]);
  EXPECT_EQ(served["unknown"]["csp"], index["csp"]);
  EXPECT_EQ(served["script"]["type"], "text/javascript");
  EXPECT_TRUE(served["script"]["csp"].is_null());

  // The global interface objects are on the page, ahead of its own scripts, and reach the
  // shell through the bridge under the same permissions.
  auto faces = driver->run(R"(
    const api = window.__VELMORA_API__;
    const outcome = (promise) => promise.then((value) => ({value}), (error) => ({error}));
    return {
      faces: Object.keys(api),
      name: await outcome(api.app.getName()),
      title: await outcome(api.window.getCurrentWindow().title()),
      file: await outcome(api.windowState.filename()),
      links: await outcome(api.deepLink.getCurrent()),
      locale: await outcome(api.os.locale()),
      fetch: await outcome(api.http.fetch("http://127.0.0.1:1/")),
    };)");
  EXPECT_EQ(faces["faces"], json({"core", "event", "window", "webview", "app", "clipboardManager",
                                  "deepLink", "dialog", "http", "notification", "opener", "os",
                                  "process", "shell", "store", "updater", "windowState"}));
  EXPECT_EQ(faces["name"], json({{"value", "Velmora"}}));
  EXPECT_EQ(faces["title"], json({{"value", "Velmora Command Center"}}));
  EXPECT_EQ(faces["file"], json({{"value", ".window-state.json"}}));
  EXPECT_EQ(faces["links"], json({{"value", nullptr}}));
  EXPECT_EQ(faces["locale"], json({{"error", "Command plugin:os|locale not allowed by ACL"}}));
  EXPECT_EQ(faces["fetch"], json({{"error", "Command plugin:http|fetch not allowed by ACL"}}));

  // The desktop integration commands answer through the dispatcher.
  auto markdown = invoke("parse_markdown_command", {{"markdown", "**bold** [x](https://e.org)"}});
  ASSERT_TRUE(markdown.contains("value")) << markdown;
  EXPECT_NE(markdown["value"].get<std::string>().find("<strong>bold</strong>"), std::string::npos);
  EXPECT_NE(markdown["value"].get<std::string>().find("class=\"external-link\""),
            std::string::npos);
  const std::string missing_path = (root / "no-such-file").string();
  for (auto [command, args, expected] : std::vector<std::tuple<std::string, json, json>>{
           {"get_dock_icon", json::object(), {{"value", "rings"}}},
           {"set_dock_icon", {{"icon", "rings"}}, {{"value", nullptr}}},
           {"capture_screen",
            {{"mode", "full"}},
            {{"error", "Screen capture is only supported on macOS"}}},
           {"check_app_exists", {{"appName", "sh"}}, {{"value", true}}},
           {"check_app_exists", {{"appName", "velmora-no-such-program"}}, {{"value", false}}},
           {"resolve_app_path", {{"appName", "velmora-no-such-program"}}, {{"value", nullptr}}},
           {"open_path",
            {{"path", missing_path}, {"appName", nullptr}},
            {{"error", "Failed to open path: No such file or directory"}}},
           {"check_app_exists",
            json::object(),
            {{"error",
              "invalid args `appName` for command `check_app_exists`: command check_app_exists "
              "missing required key appName"}}},
           {"get_wsl_config", json::object(), {{"value", {{"enabled", false}}}}}}) {
    EXPECT_EQ(invoke(command, args), expected) << command << " " << args;
  }
  auto resolved = invoke("resolve_app_path", {{"appName", "sh"}});
  ASSERT_TRUE(resolved["value"].is_string()) << resolved;
  EXPECT_EQ(fs::path(resolved["value"].get<std::string>()).filename(), "sh");
  // No WSL on this platform: the conversion reports the failed start.
  auto converted = invoke("wsl_path", {{"path", "C:\\Users"}, {"mode", nullptr}});
  ASSERT_TRUE(converted.contains("error")) << converted;
  EXPECT_EQ(converted["error"].get<std::string>().rfind("Failed to run wslpath: ", 0), 0u);
  // The credential search runs in the account's home: either a result in its key order or the
  // search's own message.
  auto imported = invoke("import_claude_credentials");
  if (imported.contains("value")) {
    EXPECT_EQ(imported["value"].size(), 9u) << imported;
    EXPECT_TRUE(imported["value"]["hasAccessToken"].is_boolean()) << imported;
  } else {
    const auto message = imported["error"].get<std::string>();
    EXPECT_TRUE(message.rfind("No Claude credentials found.", 0) == 0 ||
                message.rfind("Failed to ", 0) == 0)
        << message;
  }

  // Developer tools stay off in this build.
  EXPECT_EQ(invoke("plugin:webview|internal_toggle_devtools"),
            json({{"error", "Developer tools are disabled"}}));

  // After a reload, listeners of the old page no longer reach the new page's callbacks (whose
  // ids start again from 1); the new page's own listener does.
  driver->run(R"(
    const bridge = window.__VELMORA_INTERNALS__;
    const handler = bridge.transformCallback(() => {});
    await bridge.invoke("plugin:event|listen", {event: "desktop-ping", handler});
    return null;)");
  // The old page answers until it unloads: the new one is the page without the old one's mark.
  driver->run("window.beforeReload = true; location.reload(); return null;");
  ASSERT_TRUE(wait_until([&] {
    return driver->run(
               "return window.beforeReload === undefined && "
               "document.readyState === 'complete';") == json(true);
  }));
  auto delivered = driver->run(R"(
    const bridge = window.__VELMORA_INTERNALS__;
    const seen = [];
    for (let i = 0; i < 3; i++) bridge.transformCallback((m) => seen.push("stray " + m.event));
    const mine = await new Promise((resolve) => {
      const handler = bridge.transformCallback((m) => resolve(m.event));
      bridge.invoke("plugin:event|listen", {event: "desktop-ping", handler})
        .then(() => bridge.invoke("plugin:event|emit", {event: "desktop-ping", payload: 1}));
    });
    await new Promise((r) => setTimeout(r, 0));
    return {mine, seen};)");
  EXPECT_EQ(delivered, json({{"mine", "desktop-ping"}, {"seen", json::array()}}));

  // A navigation off our scheme is refused, even to an origin that answers (the sidecar); the
  // page stays.
  driver->run("location.href = " +
              json(config["value"]["serverURL"].get<std::string>() + "/global/health").dump() +
              "; return null;");
  EXPECT_EQ(driver->run(R"(await new Promise((r) => setTimeout(r, 1000)); return location.href;)"),
            std::string(kMainPage));
}

// A first start whose migration lasts until the test lets it end: the shell, copied beside a
// sidecar that reports a migration in progress before it runs the real one, opens the loading
// window, which stays until `finish_migration()` (or 60 s, so that nothing is left behind).
class DesktopShellSlowMigration : public DesktopShell {
 protected:
  void SetUp() override {
    start(shell_beside_sidecar(root / "bin",
                               "echo sqlite-migration:0\n"
                               "for i in $(seq 600); do\n"
                               "  [ -e '" +
                                   release().string() +
                                   "' ] && break\n"
                                   "  sleep 0.1\n"
                                   "done\n")
              .string());
  }
  std::filesystem::path release() const { return root / "migration-may-end"; }
  void finish_migration() const { std::ofstream(release()).put('\n'); }
};

TEST_F(DesktopShellSlowMigration, LoadingWindowMayOnlyUseTheEventCommands) {
  ASSERT_TRUE(driver->switch_to_page(std::string(kLoadingPage), false));
  EXPECT_EQ(invoke("plugin:window|close", {{"label", "loading"}}),
            json({{"error", "Command plugin:window|close not allowed by ACL"}}));
  EXPECT_EQ(invoke("plugin:store|load", {{"path", "velmora.global.dat"}}),
            json({{"error", "Command plugin:store|load not allowed by ACL"}}));
  EXPECT_EQ(invoke("plugin:event|emit", {{"event", "desktop-test"}, {"payload", nullptr}}),
            json({{"value", nullptr}}));
  // The system's own commands are not restricted.
  EXPECT_EQ(invoke("get_display_backend"), json({{"value", nullptr}}));
  EXPECT_EQ(driver->run("return window.__VELMORA_INTERNALS__.metadata.currentWindow.label;"),
            "loading");
  // The global objects are there too, under the loading window's permissions.
  EXPECT_EQ(driver->run(R"(
    return window.__VELMORA_API__.store.load("velmora.global.dat").then(() => "loaded", (e) => e);)"),
            "Command plugin:store|load not allowed by ACL");
  EXPECT_EQ(driver->run("return [window.innerWidth, window.innerHeight];"), json({640, 480}));
  // The initialisation wait: the phases arrive on a channel, the connection data as the answer.
  // Asked from the main window, since the loading window's own view lets the shell close that
  // window once "done" has arrived.
  finish_migration();
  ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true));
  auto initialised = driver->run(R"(
    const bridge = window.__VELMORA_INTERNALS__;
    const phases = [];
    const channel = bridge.transformCallback((step) => phases.push(step.phase));
    const ready = await bridge.invoke("await_initialization", {events: `__CHANNEL__:${channel}`});
    return {phases, username: ready.username, url: ready.url};)");
  ASSERT_TRUE(initialised.contains("phases")) << initialised;
  EXPECT_EQ(initialised["username"], "velmora");
  EXPECT_EQ(initialised["phases"].back(), "done") << initialised;
}

TEST_F(DesktopShell, SecondStartHandsOverAndEnds) {
  open_main();
  std::vector<std::string> argv = {shell_binary(), "velmora://open/project"};
  BackgroundProcess second(argv, environment, root / "second.log");
  auto status = second.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the second start kept running";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(wait_until([&] {
    return invoke("plugin:deep-link|get_current") == json({{"value", {"velmora://open/project"}}});
  }));
  EXPECT_TRUE(wait_until([&] { return driver->run("return document.hasFocus();") == true; }));
  // The first start still serves its page.
  EXPECT_EQ(invoke("plugin:app|name"), json({{"value", "Velmora"}}));
}

// Without a session bus the running start is found through its lock socket instead.
class DesktopShellWithoutBus : public DesktopShell {
 protected:
  void SetUp() override {
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root / "no-bus").string();
    environment["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    start(shell_binary());
  }
};

TEST_F(DesktopShellWithoutBus, SecondStartHandsOverThroughTheLockSocket) {
  open_main();
  // A client that connects and sends nothing holds up neither the window nor a real start.
  int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stalled, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "runtime" / "com.velmora.center.sock").string();
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(invoke("plugin:app|name"), json({{"value", "Velmora"}}));

  BackgroundProcess second({shell_binary(), "velmora://open/other"}, environment,
                           root / "second.log");
  auto status = second.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the second start kept running";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(wait_until([&] {
    return invoke("plugin:deep-link|get_current") == json({{"value", {"velmora://open/other"}}});
  }));
  EXPECT_TRUE(fs::exists(socket_path));
  ::close(stalled);
}

TEST_F(DesktopShell, PlacementIsSavedAfterAMoveAndClosingEndsEverything) {
  open_main();
  driver->set_window_rect(140, 90, 900, 700);
  fs::path state = root / "config" / "com.velmora.center" / ".window-state.json";
  json saved;
  EXPECT_TRUE(wait_until([&] {
    saved = json::parse(read_file(state), nullptr, false);
    return saved.is_object() && saved.contains("main") && saved["main"].value("x", -1) == 140 &&
           saved["main"].value("y", -1) == 90;
  })) << saved;
  EXPECT_EQ(saved["main"]["width"], 900);
  EXPECT_EQ(saved["main"]["height"], 700);
  EXPECT_FALSE(saved.contains("loading"));

  std::string program = fs::path(shell_binary()).filename();
  ASSERT_FALSE(processes_with(marker, program).empty());
  // Closing every window ends the application.
  invoke("plugin:window|close", {{"label", "loading"}});
  driver->run("window.__VELMORA_INTERNALS__.invoke('plugin:window|close', {}); return null;");
  EXPECT_TRUE(wait_until([&] { return processes_with(marker, program).empty(); }))
      << "the shell is still running";
  EXPECT_TRUE(wait_until([&] { return processes_with(marker, "velmora-cli").empty(); }))
      << "a sidecar is still running";

  std::string log;
  for (const auto& entry : fs::directory_iterator(log_dir())) log += read_file(entry.path());
  std::size_t exits = 0;
  for (auto at = log.find("Received Exit"); at != std::string::npos;
       at = log.find("Received Exit", at + 1)) {
    ++exits;
  }
  EXPECT_EQ(exits, 1u) << log;
}

// Without a window manager nothing maximises the main window; what is saved is its placement
// as it stands, without the client-side frame's margin, and the next start restores just that.
class DesktopShellPlacement : public DesktopShell {
 protected:
  fs::path state = root / "config" / "com.velmora.center" / ".window-state.json";

  json saved_placement() {
    json saved = json::parse(read_file(state), nullptr, false);
    return saved.is_object() && saved.contains("main") ? saved["main"] : json();
  }

  // Closes the main window (which saves its placement) and waits until the shell has ended.
  void close_and_wait() {
    std::string program = fs::path(shell_binary()).filename();
    driver->run("window.__VELMORA_INTERNALS__.invoke('plugin:window|close', {}); return null;");
    ASSERT_TRUE(wait_until([&] { return processes_with(marker, program).empty(); }))
        << "the shell is still running";
    driver.reset();
    end_processes_with(marker);
  }
};

TEST_F(DesktopShellPlacement, StaysTheSameOverRestarts) {
  // The first start has nothing saved.
  open_main();
  close_and_wait();
  const json first = saved_placement();
  ASSERT_TRUE(first.is_object()) << read_file(state);
  EXPECT_EQ(first["maximized"], false) << first;
  for (int restart = 1; restart <= 3; ++restart) {
    start(shell_binary());
    open_main();
    EXPECT_EQ(invoke("plugin:window|outer_position"),
              json({{"value", {{"x", first["x"]}, {"y", first["y"]}}}}))
        << "start " << restart;
    EXPECT_EQ(driver->run("return [window.innerWidth, window.innerHeight];"),
              json({first["width"], first["height"]}))
        << "start " << restart;
    close_and_wait();
    EXPECT_EQ(saved_placement(), first) << "after restart " << restart;
  }
}

}  // namespace
}  // namespace velmora::testing
