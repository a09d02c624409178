// The page's side of the shell's command bridge. The shell injects
// `window.__VELMORA_INTERNALS__` into every page of its own scheme before the page's scripts
// run (see shell/framework/BRIDGE.md); outside the shell it is absent.

export type CallbackId = number;

export interface BridgeInternals {
  invoke(cmd: string, payload: unknown): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void, once: boolean): CallbackId;
  unregisterCallback(id: CallbackId): void;
  runCallback(id: CallbackId, message: unknown): void;
  metadata: { currentWindow: { label: string } };
}

/**
 * The framework's global interface object, which the shell also adds to every page (see
 * shell/framework/BRIDGE.md). The interface calls the shell through the modules here; only the
 * folder picker's second attempt goes through this object's dialog face.
 */
export interface GlobalApi {
  dialog?: {
    open(options: Record<string, unknown>): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __VELMORA_INTERNALS__?: BridgeInternals;
    __VELMORA_API__?: GlobalApi;
  }
}

export function isDesktop(): boolean {
  return typeof window !== "undefined" && window.__VELMORA_INTERNALS__ !== undefined;
}

function internals(): BridgeInternals {
  const bridge = typeof window === "undefined" ? undefined : window.__VELMORA_INTERNALS__;
  if (!bridge) throw new Error("The native bridge is not available in this page");
  return bridge;
}

/** Calls a shell command; rejects with the shell's error value (a string for our commands). */
export async function invoke<T>(cmd: string, args: Record<string, unknown> | Uint8Array = {}): Promise<T> {
  return (await internals().invoke(cmd, args)) as T;
}

export function transformCallback<T>(callback: (message: T) => void, once = false): CallbackId {
  return internals().transformCallback(callback as (message: unknown) => void, once);
}

export function currentWindowLabel(): string {
  return internals().metadata.currentWindow.label;
}

/** A stream of messages from one command call, passed to it as an argument. */
export class Channel<T> {
  readonly id: CallbackId;
  #onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.#onmessage = onmessage;
    this.id = transformCallback<T>((message) => this.#onmessage(message));
  }

  set onmessage(handler: (message: T) => void) {
    this.#onmessage = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  /** Closes the page's end; later messages are dropped. */
  close(): void {
    internals().unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** A handle to an object that lives in the shell (a store, an update), by resource id. */
export class Resource {
  constructor(readonly rid: number) {}
}
