// The OS-information plugin's face on the global interface object. No window is granted its
// commands, so a page cannot learn the system's platform or locale from it.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.os) return;
  const { invoke } = api.core;
  Object.defineProperty(api, "os", {
    enumerable: true,
    value: Object.freeze({
      platform: () => invoke("plugin:os|platform"),
      type: () => invoke("plugin:os|os_type"),
      arch: () => invoke("plugin:os|arch"),
      locale: () => invoke("plugin:os|locale"),
    }),
  });
})();
