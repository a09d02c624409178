// The clipboard plugin's face on the global interface object.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.clipboardManager) return;
  const { invoke } = api.core;
  Object.defineProperty(api, "clipboardManager", {
    enumerable: true,
    value: Object.freeze({
      writeText: (text) => invoke("plugin:clipboard-manager|write_text", { text }),
      readText: () => invoke("plugin:clipboard-manager|read_text"),
    }),
  });
})();
