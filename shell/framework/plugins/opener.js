// Link interception: a primary-button click on an http, https, mailto or tel link that would
// open a new window (target "_blank", or Ctrl or Shift held) goes to the system's opener.
(() => {
  "use strict";
  const bridge = window.__VELMORA_INTERNALS__;
  if (!bridge) return;
  const external = /^(https?:|mailto:|tel:)/i;
  window.addEventListener(
    "click",
    (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
      const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
      if (!link) return;
      const url = link.href;
      if (!external.test(url)) return;
      if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
      event.preventDefault();
      bridge.invoke("plugin:opener|open_url", { url }).catch((error) => console.error(error));
    },
    true,
  );
})();
