// The updater plugin's face on the global interface object. A package is installed only when
// its signature verifies against the configured key; the shell checks that.
(() => {
  "use strict";
  const api = window.__VELMORA_API__;
  if (!api || api.updater) return;
  const { invoke, Channel, Resource } = api.core;

  async function withProgress(command, rid, onEvent) {
    const channel = new Channel(onEvent);
    try {
      await invoke(command, { rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }

  // A newer release found by check(); nothing is downloaded until asked.
  class Update extends Resource {
    constructor(metadata) {
      super(metadata.rid);
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
    }
    download(onEvent) {
      return withProgress("plugin:updater|download", this.rid, onEvent);
    }
    install() {
      return invoke("plugin:updater|install", { rid: this.rid });
    }
    downloadAndInstall(onEvent) {
      return withProgress("plugin:updater|download_and_install", this.rid, onEvent);
    }
  }

  Object.defineProperty(api, "updater", {
    enumerable: true,
    value: Object.freeze({
      Update,
      // The newer release from the configured endpoint, or null when this version is current.
      check: async () => {
        const metadata = await invoke("plugin:updater|check");
        return metadata ? new Update(metadata) : null;
      },
    }),
  });
})();
