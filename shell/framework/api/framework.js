// The framework's global interface object, window.__VELMORA_API__: thin faces over the command
// bridge for scripts that do not bundle the interface's own modules. Runs at document start in
// every page of the application's own scheme, after the bridge and before the page's scripts;
// each plugin's script then adds that plugin's face to it.
(() => {
  "use strict";
  const bridge = window.__VELMORA_INTERNALS__;
  if (!bridge || window.__VELMORA_API__) return;

  const invoke = (cmd, args = {}) => bridge.invoke(cmd, args);
  const transformCallback = (callback, once = false) => bridge.transformCallback(callback, once);

  // A stream of messages from one command call, passed to it as an argument.
  class Channel {
    #onmessage = () => {};
    constructor(onmessage) {
      if (onmessage) this.#onmessage = onmessage;
      this.id = transformCallback((message) => this.#onmessage(message));
    }
    set onmessage(handler) {
      this.#onmessage = handler;
    }
    get onmessage() {
      return this.#onmessage;
    }
    close() {
      bridge.unregisterCallback(this.id);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }

  // An object that lives in the shell (a store, an update), named by its resource id.
  class Resource {
    constructor(rid) {
      this.rid = rid;
    }
  }

  async function listen(event, handler) {
    const callback = transformCallback(handler);
    const eventId = await invoke("plugin:event|listen", { event, handler: callback });
    return () => {
      bridge.unregisterCallback(callback);
      invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
  }

  async function once(event, handler) {
    let unlisten = () => {};
    unlisten = await listen(event, (message) => {
      unlisten();
      handler(message);
    });
    return unlisten;
  }

  // A window of the application, by label; every call names it. Methods by window command.
  class AppWindow {
    constructor(label) {
      this.label = label;
    }
    listen(event, handler) {
      return listen(event, handler);
    }
    emit(event, payload) {
      return emitTo(this.label, event, payload);
    }
  }
  const windowCommands = {
    close: "close",
    minimize: "minimize",
    maximize: "maximize",
    unmaximize: "unmaximize",
    toggleMaximize: "toggle_maximize",
    show: "show",
    hide: "hide",
    setFocus: "set_focus",
    startDragging: "start_dragging",
    isMaximized: "is_maximized",
    isMinimized: "is_minimized",
    isFullscreen: "is_fullscreen",
    isVisible: "is_visible",
    isFocused: "is_focused",
    isResizable: "is_resizable",
    isDecorated: "is_decorated",
    title: "title",
    scaleFactor: "scale_factor",
    innerSize: "inner_size",
    outerPosition: "outer_position",
  };
  for (const [method, command] of Object.entries(windowCommands)) {
    AppWindow.prototype[method] = function () {
      return invoke(`plugin:window|${command}`, { label: this.label });
    };
  }

  const emit = (event, payload) =>
    invoke("plugin:event|emit", { event, payload: payload ?? null }).then(() => {});
  const emitTo = (target, event, payload) =>
    invoke("plugin:event|emit_to", { target, event, payload: payload ?? null }).then(() => {});
  const currentLabel = () => bridge.metadata.currentWindow.label;

  const api = {};
  const face = (name, value) =>
    Object.defineProperty(api, name, { value: Object.freeze(value), enumerable: true });
  face("core", { invoke, transformCallback, Channel, Resource });
  face("event", { listen, once, emit, emitTo });
  face("window", {
    AppWindow,
    getCurrentWindow: () => new AppWindow(currentLabel()),
    getAllWindows: async () =>
      (await invoke("plugin:window|get_all_windows")).map((label) => new AppWindow(label)),
  });
  face("webview", {
    getAllWebviews: () => invoke("plugin:webview|get_all_webviews"),
    toggleDevtools: () => invoke("plugin:webview|internal_toggle_devtools"),
  });
  face("app", {
    getName: () => invoke("plugin:app|name"),
    getVersion: () => invoke("plugin:app|version"),
    getIdentifier: () => invoke("plugin:app|identifier"),
    getFrameworkVersion: () => invoke("plugin:app|framework_version"),
    getBundleType: () => invoke("plugin:app|bundle_type"),
  });

  // Plugins add their faces beside these; nothing replaces one that is there.
  Object.defineProperty(window, "__VELMORA_API__", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
