// The overlay title bar: on every page load, when the page has none of its own, a transparent
// 32-pixel bar across the top that moves the window, with minimise, maximise and close
// buttons at its right end. Windows without an overlay title bar never get it, and nothing
// happens without the framework's global interface object.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || !window.__VELMORA_OVERLAY_TITLEBAR__) return;
  const current = api.window.getCurrentWindow();
  const call = (command) =>
    api.core.invoke(`plugin:window|${command}`, { label: current.label }).catch(() => {});

  function button(name, glyph, command) {
    const element = document.createElement("button");
    element.type = "button";
    element.dataset.velmoraTitlebarButton = name;
    element.setAttribute("aria-label", name);
    element.textContent = glyph;
    element.style.cssText =
      "width:58px;height:32px;border:0;margin:0;padding:0;background:transparent;color:inherit;" +
      "font:14px system-ui,sans-serif;cursor:default;-webkit-app-region:no-drag;" +
      "-webkit-user-select:none;user-select:none;";
    element.addEventListener("mouseenter", () => (element.style.background = "rgba(128,128,128,.25)"));
    element.addEventListener("mouseleave", () => (element.style.background = "transparent"));
    element.addEventListener("click", (event) => {
      event.stopPropagation();
      call(command);
    });
    return element;
  }

  function install() {
    if (document.querySelector("[data-velmora-titlebar]") || !document.body) return;
    const bar = document.createElement("div");
    bar.dataset.velmoraTitlebar = "";
    bar.style.cssText =
      "position:fixed;top:0;left:0;right:0;height:32px;z-index:100;display:flex;" +
      "justify-content:flex-end;background:transparent;-webkit-user-select:none;user-select:none;";
    const maximize = button("maximize", "\u25A1", "toggle_maximize");
    const refreshGlyph = () =>
      call("is_maximized").then((maximized) => (maximize.textContent = maximized ? "\u2750" : "\u25A1"));
    bar.addEventListener("mousedown", (event) => {
      if (event.button !== 0 || event.target !== bar) return;
      if (event.detail === 2) {
        call("internal_toggle_maximize");
      } else {
        call("start_dragging");
      }
    });
    bar.append(button("minimize", "\u2013", "minimize"), maximize, button("close", "\u2715", "close"));
    document.body.appendChild(bar);
    window.addEventListener("resize", () => void refreshGlyph());
    void refreshGlyph();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", install, { once: true });
  } else {
    install();
  }
})();
