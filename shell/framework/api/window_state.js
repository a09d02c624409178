// The window-state plugin's face on the global interface object.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.windowState) return;
  const { invoke } = api.core;
  const StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
  });
  const label = () => window.__VELMORA_INTERNALS__.metadata.currentWindow.label;
  Object.defineProperty(api, "windowState", {
    enumerable: true,
    value: Object.freeze({
      StateFlags,
      filename: () => invoke("plugin:window-state|filename"),
      saveWindowState: (flags = StateFlags.ALL) => invoke("plugin:window-state|save_window_state", { flags }),
      restoreState: (windowLabel, flags = StateFlags.ALL) =>
        invoke("plugin:window-state|restore_state", { label: windowLabel, flags }),
      restoreStateCurrent: (flags = StateFlags.ALL) =>
        invoke("plugin:window-state|restore_state", { label: label(), flags }),
    }),
  });
})();
