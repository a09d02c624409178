// The notification plugin's face on the global interface object.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.notification) return;
  const { invoke } = api.core;
  Object.defineProperty(api, "notification", {
    enumerable: true,
    value: Object.freeze({
      isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
      requestPermission: () => invoke("plugin:notification|request_permission"),
      sendNotification: (options) =>
        invoke("plugin:notification|notify", {
          options: typeof options === "string" ? { title: options } : options,
        }),
    }),
  });
})();
