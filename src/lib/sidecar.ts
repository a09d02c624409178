// The interface's only road to the sidecar's HTTP API: connection data from the shell, Basic
// authentication, the caller's project directory and a bounded number of attempts.
import { invoke, isDesktop } from "./native/core";

export interface SidecarConfig {
  serverURL: string;
  username: string;
  password: string;
  platform: string;
}

/** What the shell's answer or the global object may hold. */
export interface RawConfig extends Partial<SidecarConfig> {
  serverUrl?: string;
}

/** The global object: the shell's start-up flags at first, the connection record later. */
export interface VelmoraGlobal extends RawConfig {
  updaterEnabled?: boolean;
  wsl?: boolean;
}

declare global {
  interface Window {
    __VELMORA__?: VelmoraGlobal;
  }
}

export type Options = RequestInit & {
  /** The project directory the call concerns. */
  directory?: string;
};

const MAX_ATTEMPTS = 3;
const AUTH_RETRY_DELAY_MS = 300;
const NETWORK_RETRY_DELAY_MS = 1_000;
const DEFAULT_PLATFORM = "desktop-command";

let pending: Promise<SidecarConfig> | null = null;

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function normalise(raw: RawConfig | undefined | null): SidecarConfig | null {
  if (!raw || typeof raw !== "object") return null;
  const url = text(raw.serverURL) ?? text(raw.serverUrl);
  const username = text(raw.username);
  const password = text(raw.password);
  if (!url || !username || !password) return null;
  return {
    serverURL: url.replace(/\/+$/, ""),
    username,
    password,
    platform: text(raw.platform) ?? DEFAULT_PLATFORM,
  };
}

function fallback(): SidecarConfig {
  const current = window.__VELMORA__;
  if (!current) {
    return {
      serverURL: "http://localhost:3000",
      username: "velmora",
      password: "",
      platform: "desktop-command-dev",
    };
  }
  return {
    serverURL: text(current.serverURL) ?? text(current.serverUrl) ?? "http://127.0.0.1:3000",
    username: text(current.username) ?? "velmora",
    password: typeof current.password === "string" ? current.password : "",
    platform: text(current.platform) ?? DEFAULT_PLATFORM,
  };
}

/** Asks the shell for the connection; a valid answer replaces the global object whole. */
async function pull(): Promise<SidecarConfig | null> {
  if (!isDesktop()) return null;
  let answer: unknown;
  try {
    answer = await invoke<RawConfig>("get_server_config");
  } catch {
    return null;
  }
  const config = normalise(answer as RawConfig);
  if (config) window.__VELMORA__ = { ...config };
  return config;
}

/** The current connection record; concurrent callers share one pull. Never fails. */
export function resolveConfig(): Promise<SidecarConfig> {
  const current = normalise(window.__VELMORA__);
  if (current) return Promise.resolve(current);
  if (!pending) {
    pending = pull()
      .then((config) => config ?? fallback())
      .finally(() => {
        pending = null;
      });
  }
  return pending;
}

/** Whether the shell enabled updates; only meaningful before the first pull replaces the object. */
export function isUpdaterEnabled(): boolean {
  return window.__VELMORA__?.updaterEnabled === true;
}

function base64(value: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(value)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** The Basic credentials, also the WebSocket's `auth_token`. */
export function credentials(config: SidecarConfig): string {
  return base64(`${config.username}:${config.password}`);
}

/**
 * Header values are limited to ISO 8859-1, and bytes above ASCII would not read back as UTF-8,
 * so a directory with such characters, or with a "%", travels percent-encoded as UTF-8; the
 * sidecar decodes exactly the headers that hold a "%". Other paths are sent as they are.
 */
export function directoryHeader(directory: string): string {
  return /[%\u0080-\uffff]/.test(directory) ? encodeURIComponent(directory) : directory;
}

function withDirectoryQuery(path: string, directory: string): string {
  const query = path.indexOf("?");
  if (query >= 0 && new URLSearchParams(path.slice(query + 1)).has("directory")) return path;
  return `${path}${query >= 0 ? "&" : "?"}directory=${encodeURIComponent(directory)}`;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function discard(response: Response): void {
  // Frees the connection; the body of a refused request is never read.
  response.body?.cancel().catch(() => {});
}

/** Sends one authenticated request and gives the response with its body unread. */
export async function api(path: string, options: Options = {}): Promise<Response> {
  const { directory, ...init } = options;
  const method = (init.method ?? "GET").toUpperCase();
  for (let attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
    const config = await resolveConfig();
    const target = directory && method === "GET" ? withDirectoryQuery(path, directory) : path;
    const headers = new Headers(init.headers);
    headers.set("Authorization", `Basic ${credentials(config)}`);
    if (directory) headers.set("x-velmora-directory", directoryHeader(directory));
    if (!headers.has("Content-Type")) headers.set("Content-Type", "application/json");

    let response: Response | undefined;
    try {
      response = await fetch(config.serverURL + target, { ...init, headers });
    } catch (error) {
      // The caller's abort ends the request; retrying it would only delay that answer.
      if (init.signal?.aborted) throw error;
    }

    if (response) {
      if (response.status === 401 && attempt < MAX_ATTEMPTS - 1) {
        discard(response);
        window.__VELMORA__ = undefined;
        await pull();
        await sleep(AUTH_RETRY_DELAY_MS);
        continue;
      }
      if (response.status < 200 || response.status > 299) {
        discard(response);
        throw new Error(`Sidecar ${response.status}: ${response.statusText} for ${path}`);
      }
      return response;
    }
    await sleep(NETWORK_RETRY_DELAY_MS);
  }
  const config = await resolveConfig();
  throw new Error(`Sidecar unreachable: ${config.serverURL}${path}`);
}

/** Posts `body` as JSON and gives a reader of the streamed reply. */
export async function streamingFetch(
  path: string,
  body: unknown,
  { directory, signal }: { directory?: string; signal?: AbortSignal } = {},
): Promise<ReadableStreamDefaultReader<Uint8Array>> {
  const response = await api(path, { method: "POST", body: JSON.stringify(body), directory, signal });
  if (!response.body) throw new Error("No response body");
  return response.body.getReader();
}
