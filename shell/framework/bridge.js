// The page's end of the command bridge (see BRIDGE.md). Runs at document start in every page
// of the application's own scheme, before the page's scripts.
(() => {
  "use strict";
  if (window.__VELMORA_INTERNALS__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  if (!handler) return;

  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(callback, once) {
    const id = nextCallback++;
    callbacks.set(id, { callback, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, message) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(message);
  }

  function toBase64(bytes) {
    let binary = "";
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(binary);
  }

  async function invoke(cmd, payload) {
    let message;
    if (payload instanceof ArrayBuffer) payload = new Uint8Array(payload);
    if (payload instanceof Uint8Array) {
      message = JSON.stringify({ cmd, bytes: toBase64(payload) });
    } else {
      // Channels and other handles serialise themselves through toJSON.
      message = JSON.stringify({ cmd, payload: payload === undefined ? {} : payload });
    }
    const answer = JSON.parse(await handler.postMessage(message));
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  Object.defineProperty(window, "__VELMORA_INTERNALS__", {
    value: Object.freeze({
      invoke,
      transformCallback,
      unregisterCallback,
      runCallback,
      metadata: { currentWindow: { label: "" } },
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
