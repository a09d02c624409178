// The opener plugin's face on the global interface object.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.opener) return;
  const { invoke } = api.core;
  Object.defineProperty(api, "opener", {
    enumerable: true,
    value: Object.freeze({
      // An http, https, mailto or tel URL, with the system's handler.
      openUrl: (url) => invoke("plugin:opener|open_url", { url }),
      revealItemInDir: (path) => invoke("plugin:opener|reveal_item_in_dir", { path }),
    }),
  });
})();
