import { commands, events, type InitStep } from "./bindings";
import { Channel, invoke } from "./lib/native/core";
import { emit, emitTo, listen } from "./lib/native/event";

vi.mock("./lib/native/core", () => ({
  invoke: vi.fn(async () => null),
  Channel: class {
    toJSON = () => "__CHANNEL__:7";
  },
}));
vi.mock("./lib/native/event", () => ({
  listen: vi.fn(async () => () => {}),
  once: vi.fn(async () => () => {}),
  emit: vi.fn(async () => {}),
  emitTo: vi.fn(async () => {}),
}));

const channel = new Channel<InitStep>();

it.each<[string, () => Promise<unknown>, string, Record<string, unknown> | undefined]>([
  ["killSidecar", () => commands.killSidecar(), "kill_sidecar", undefined],
  ["installCli", () => commands.installCli(), "install_cli", undefined],
  [
    "importClaudeCredentials",
    () => commands.importClaudeCredentials(),
    "import_claude_credentials",
    undefined,
  ],
  [
    "awaitInitialization",
    () => commands.awaitInitialization(channel),
    "await_initialization",
    { events: channel },
  ],
  ["getDefaultServerUrl", () => commands.getDefaultServerUrl(), "get_default_server_url", undefined],
  ["setDefaultServerUrl", () => commands.setDefaultServerUrl(null), "set_default_server_url", { url: null }],
  ["getWslConfig", () => commands.getWslConfig(), "get_wsl_config", undefined],
  [
    "setWslConfig",
    () => commands.setWslConfig({ enabled: true }),
    "set_wsl_config",
    { config: { enabled: true } },
  ],
  ["getDisplayBackend", () => commands.getDisplayBackend(), "get_display_backend", undefined],
  [
    "setDisplayBackend",
    () => commands.setDisplayBackend("wayland"),
    "set_display_backend",
    { backend: "wayland" },
  ],
  [
    "parseMarkdownCommand",
    () => commands.parseMarkdownCommand("# a"),
    "parse_markdown_command",
    { markdown: "# a" },
  ],
  ["checkAppExists", () => commands.checkAppExists("code"), "check_app_exists", { appName: "code" }],
  ["wslPath", () => commands.wslPath("~/x", null), "wsl_path", { path: "~/x", mode: null }],
  ["resolveAppPath", () => commands.resolveAppPath("code"), "resolve_app_path", { appName: "code" }],
  ["openPath", () => commands.openPath("/w", "code"), "open_path", { path: "/w", appName: "code" }],
  ["captureScreen", () => commands.captureScreen("window"), "capture_screen", { mode: "window" }],
  ["setDockIcon", () => commands.setDockIcon("rings"), "set_dock_icon", { icon: "rings" }],
  ["getDockIcon", () => commands.getDockIcon(), "get_dock_icon", undefined],
  ["getServerConfig", () => commands.getServerConfig(), "get_server_config", undefined],
])("%s invokes its command with camelCase keys", async (_, call, command, args) => {
  await call();
  const [name, sent] = vi.mocked(invoke).mock.lastCall!;
  expect(name).toBe(command);
  expect(sent).toEqual(args);
});

it("passes the shell's error text on unchanged", async () => {
  vi.mocked(invoke).mockRejectedValueOnce("Screen capture is only supported on macOS");
  await expect(commands.captureScreen("full")).rejects.toBe("Screen capture is only supported on macOS");
});

it("listens and emits across the application, or to one window", async () => {
  const callback = vi.fn();
  await events.sqliteMigrationProgress.listen(callback);
  expect(listen).toHaveBeenCalledWith("sqlite-migration-progress", callback);
  await events.loadingWindowComplete.emit(null);
  expect(emit).toHaveBeenCalledWith("loading-window-complete", null);
  await events.loadingWindowComplete({ label: "loading" }).emit(null);
  expect(emitTo).toHaveBeenCalledWith("loading", "loading-window-complete", null);
});
