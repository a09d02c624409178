// The process plugin's face on the global interface object.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.process) return;
  const { invoke } = api.core;
  Object.defineProperty(api, "process", {
    enumerable: true,
    value: Object.freeze({
      exit: (code = 0) => invoke("plugin:process|exit", { code }),
      // Starts the program again and ends this run.
      relaunch: () => invoke("plugin:process|restart"),
    }),
  });
})();
