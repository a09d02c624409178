// A stand-in for the shell's side of the command bridge in unit tests: commands answer from
// the given handlers (with arguments as the bridge carries them, channels as "__CHANNEL__:id"),
// and the test delivers channel and event messages itself.
import type { BridgeInternals } from "../lib/native/core";

type Handler = (args: Record<string, unknown>) => unknown;

export function fakeBridge(handlers: Record<string, Handler>, label = "main") {
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<string, number[]>();
  const emitted: { event: string; payload: unknown }[] = [];
  let nextId = 1;

  const builtIn: Record<string, Handler> = {
    "plugin:event|listen": ({ event, handler }) => {
      listeners.set(String(event), [...(listeners.get(String(event)) ?? []), Number(handler)]);
      return nextId++;
    },
    "plugin:event|unlisten": () => null,
    "plugin:event|emit": ({ event, payload }) => {
      emitted.push({ event: String(event), payload });
      return null;
    },
  };

  const bridge: BridgeInternals = {
    async invoke(cmd, payload) {
      const handler = handlers[cmd] ?? builtIn[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(JSON.parse(JSON.stringify(payload ?? {})));
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, message) {
      callbacks.get(id)?.(message);
    },
    metadata: { currentWindow: { label } },
  };
  window.__VELMORA_INTERNALS__ = bridge;

  return {
    emitted,
    /** Sends a message on the channel passed as `"__CHANNEL__:id"`. */
    send(channel: unknown, message: unknown) {
      bridge.runCallback(Number(String(channel).split(":")[1]), message);
    },
    /** Emits an event to the page's listeners. */
    emit(event: string, payload: unknown) {
      for (const handler of listeners.get(event) ?? [])
        bridge.runCallback(handler, { event, id: 0, payload });
    },
    listening: (event: string) => (listeners.get(event) ?? []).length > 0,
    remove() {
      delete window.__VELMORA_INTERNALS__;
    },
  };
}
