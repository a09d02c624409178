// The dialog plugin's face on the global interface object: message boxes and file pickers.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.dialog) return;
  const { invoke } = api.core;

  // The label of the pressed button: "Ok", "Cancel", "Yes" or "No".
  function show(message, buttons, options) {
    const given = typeof options === "string" ? { title: options } : (options ?? {});
    return invoke("plugin:dialog|message", {
      message,
      title: given.title ?? null,
      kind: given.kind ?? "info",
      buttons,
      okLabel: given.okLabel ?? null,
      cancelLabel: given.cancelLabel ?? null,
    });
  }

  Object.defineProperty(api, "dialog", {
    enumerable: true,
    value: Object.freeze({
      message: async (text, options) => {
        await show(text, "Ok", options);
      },
      ask: async (text, options) => (await show(text, "YesNo", options)) === "Yes",
      confirm: async (text, options) => (await show(text, "OkCancel", options)) === "Ok",
      // The chosen path (a list with `multiple`), or null when the user cancelled.
      open: (options = {}) => invoke("plugin:dialog|open", { options }),
      save: (options = {}) => invoke("plugin:dialog|save", { options }),
    }),
  });
})();
