// The shell plugin's face on the global interface object.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.shell) return;
  const { invoke } = api.core;
  Object.defineProperty(api, "shell", {
    enumerable: true,
    value: Object.freeze({
      open: (path) => invoke("plugin:shell|open", { path }),
    }),
  });
})();
