// The HTTP plugin's face on the global interface object. No window is granted its commands:
// pages fetch with the web view's own facilities.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.http) return;
  const { invoke } = api.core;
  Object.defineProperty(api, "http", {
    enumerable: true,
    value: Object.freeze({
      fetch: (url, init = {}) =>
        invoke("plugin:http|fetch", {
          url: String(url),
          method: init.method ?? "GET",
          headers: init.headers ?? {},
          body: init.body ?? null,
        }),
    }),
  });
})();
