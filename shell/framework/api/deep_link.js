// The deep-link plugin's face on the global interface object.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.deepLink) return;
  const { invoke } = api.core;
  Object.defineProperty(api, "deepLink", {
    enumerable: true,
    value: Object.freeze({
      // The "velmora:" links the program was started with, or null.
      getCurrent: () => invoke("plugin:deep-link|get_current"),
    }),
  });
})();
