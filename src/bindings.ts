// Typed bindings of the shell's own commands and events, in the order of its command registry.
// Components call these instead of spelling command names; each rejects with the shell's error
// text.
import { Channel, invoke } from "./lib/native/core";
import { emit, emitTo, listen, once, type EventCallback, type UnlistenFn } from "./lib/native/event";

export type InitStep = { phase: "server_waiting" } | { phase: "sqlite_waiting" } | { phase: "done" };

export interface ServerReadyData {
  url: string;
  username: string | null;
  password: string | null;
}

export interface ServerConfig {
  serverURL: string;
  username: string;
  password: string;
  platform: string;
}

export type SqliteMigrationProgress = { type: "InProgress"; value: number } | { type: "Done" };

export type LoadingWindowComplete = null;

export interface WslConfig {
  enabled: boolean;
}

export type WslPathMode = "windows" | "linux";

export type LinuxDisplayBackend = "wayland" | "auto";

export interface ClaudeImportResult {
  source: string;
  provider: string;
  format: string;
  hasAccessToken: boolean;
  hasRefreshToken: boolean;
  expiresAt: string | null;
  account: string | null;
  tokenFields: string[];
  modifiedMs: string | null;
}

export const commands = {
  killSidecar: () => invoke<null>("kill_sidecar"),
  installCli: () => invoke<string>("install_cli"),
  importClaudeCredentials: () => invoke<ClaudeImportResult>("import_claude_credentials"),
  awaitInitialization: (events: Channel<InitStep>) =>
    invoke<ServerReadyData>("await_initialization", { events }),
  getDefaultServerUrl: () => invoke<string | null>("get_default_server_url"),
  setDefaultServerUrl: (url: string | null) => invoke<null>("set_default_server_url", { url }),
  getWslConfig: () => invoke<WslConfig>("get_wsl_config"),
  setWslConfig: (config: WslConfig) => invoke<null>("set_wsl_config", { config }),
  getDisplayBackend: () => invoke<LinuxDisplayBackend | null>("get_display_backend"),
  setDisplayBackend: (backend: LinuxDisplayBackend) => invoke<null>("set_display_backend", { backend }),
  parseMarkdownCommand: (markdown: string) => invoke<string>("parse_markdown_command", { markdown }),
  checkAppExists: (appName: string) => invoke<boolean>("check_app_exists", { appName }),
  wslPath: (path: string, mode: WslPathMode | null) => invoke<string>("wsl_path", { path, mode }),
  resolveAppPath: (appName: string) => invoke<string | null>("resolve_app_path", { appName }),
  openPath: (path: string, appName: string | null) => invoke<null>("open_path", { path, appName }),
  captureScreen: (mode: string) => invoke<string>("capture_screen", { mode }),
  setDockIcon: (icon: string) => invoke<null>("set_dock_icon", { icon }),
  getDockIcon: () => invoke<string>("get_dock_icon"),
  getServerConfig: () => invoke<ServerConfig>("get_server_config"),
};

export interface TypedEvent<T> {
  listen(callback: EventCallback<T>): Promise<UnlistenFn>;
  once(callback: EventCallback<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
}

/** A window or web view, named by its label. */
export type WindowTarget = string | { label: string };

function typedEvent<T>(name: string): TypedEvent<T> & ((target: WindowTarget) => TypedEvent<T>) {
  const global: TypedEvent<T> = {
    listen: (callback) => listen<T>(name, callback),
    once: (callback) => once<T>(name, callback),
    emit: (payload) => emit<T>(name, payload),
  };
  // A page hears only the events of its own window, so a bound listener is the page's own; a
  // bound emit reaches the listeners of that window alone.
  const bound = (target: WindowTarget): TypedEvent<T> => {
    const label = typeof target === "string" ? target : target.label;
    return { listen: global.listen, once: global.once, emit: (payload) => emitTo<T>(label, name, payload) };
  };
  return Object.assign(bound, global);
}

export const events = {
  loadingWindowComplete: typedEvent<LoadingWindowComplete>("loading-window-complete"),
  sqliteMigrationProgress: typedEvent<SqliteMigrationProgress>("sqlite-migration-progress"),
};
