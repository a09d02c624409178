// The settings-store plugin's face on the global interface object: JSON key-value files kept
// by the shell, each open one named by its resource id.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.store) return;
  const { invoke, Resource } = api.core;

  class Store extends Resource {
    static async load(path) {
      return new Store(await invoke("plugin:store|load", { path }));
    }
    // The store of `path` if it is open already, else null.
    static async get(path) {
      const rid = await invoke("plugin:store|get_store", { path });
      return rid === null ? null : new Store(rid);
    }
    async get(key) {
      const [value, exists] = await invoke("plugin:store|get", { rid: this.rid, key });
      return exists ? value : undefined;
    }
    set(key, value) {
      return invoke("plugin:store|set", { rid: this.rid, key, value });
    }
    has(key) {
      return invoke("plugin:store|has", { rid: this.rid, key });
    }
    delete(key) {
      return invoke("plugin:store|delete", { rid: this.rid, key });
    }
  }
  // The commands that take nothing but the store.
  for (const command of ["clear", "reset", "keys", "values", "entries", "length", "reload", "save"]) {
    Store.prototype[command] = function () {
      return invoke(`plugin:store|${command}`, { rid: this.rid });
    };
  }

  Object.defineProperty(api, "store", {
    enumerable: true,
    value: Object.freeze({ Store, load: (path) => Store.load(path), getStore: (path) => Store.get(path) }),
  });
})();
