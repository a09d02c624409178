// The shell's global interface scripts (shell/framework/api/), run against a fake bridge: each
// face sends its own command with its own arguments, and nothing is defined without the
// objects a script builds on.
import { readFileSync } from "node:fs";
import { join } from "node:path";

const folder = join(__dirname, "../../../shell/framework/api");
const source = (name: string) => readFileSync(join(folder, `${name}.js`), "utf8");
const plugins = [
  "clipboard",
  "deep_link",
  "dialog",
  "http",
  "notification",
  "opener",
  "os",
  "process",
  "shell",
  "store",
  "updater",
  "window_state",
];

interface Sent {
  cmd: string;
  args: unknown;
}

/* eslint-disable @typescript-eslint/no-explicit-any -- the scripts' objects are untyped here */
function page(answers: Record<string, unknown> = {}, withBridge = true) {
  const sent: Sent[] = [];
  const unregistered: number[] = [];
  let nextCallback = 1;
  const target: any = {};
  if (withBridge) {
    target.__VELMORA_INTERNALS__ = {
      invoke: async (cmd: string, args: unknown) => {
        sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        if (cmd in answers) return answers[cmd];
        return null;
      },
      transformCallback: () => nextCallback++,
      unregisterCallback: (id: number) => unregistered.push(id),
      runCallback: () => {},
      metadata: { currentWindow: { label: "main" } },
    };
  }
  const run = (name: string) => new Function("window", source(name))(target);
  return { target, sent, unregistered, run, api: () => target.__VELMORA_API__ };
}

describe("the framework's global interface object", () => {
  it("is defined only over the bridge", () => {
    const bare = page({}, false);
    bare.run("framework");
    expect(bare.api()).toBeUndefined();
    const shell = page();
    shell.run("framework");
    expect(Object.keys(shell.api())).toEqual(["core", "event", "window", "webview", "app"]);
  });

  it("listens, unlistens and emits through the event commands", async () => {
    const shell = page({ "plugin:event|listen": 41 });
    shell.run("framework");
    const unlisten = await shell.api().event.listen("ping", () => {});
    unlisten();
    await shell.api().event.emit("ping", 1);
    await shell.api().event.emitTo("loading", "ping");
    expect(shell.sent).toEqual([
      { cmd: "plugin:event|listen", args: { event: "ping", handler: 1 } },
      { cmd: "plugin:event|unlisten", args: { event: "ping", eventId: 41 } },
      { cmd: "plugin:event|emit", args: { event: "ping", payload: 1 } },
      { cmd: "plugin:event|emit_to", args: { target: "loading", event: "ping", payload: null } },
    ]);
    expect(shell.unregistered).toEqual([1]);
  });
});

describe("the plugins' global interface objects", () => {
  it("are defined only when the framework's object is present", () => {
    const shell = page();
    for (const name of plugins) shell.run(name);
    expect(shell.api()).toBeUndefined();
    shell.run("framework");
    for (const name of plugins) shell.run(name);
    expect(Object.keys(shell.api()).slice(5)).toEqual([
      "clipboardManager",
      "deepLink",
      "dialog",
      "http",
      "notification",
      "opener",
      "os",
      "process",
      "shell",
      "store",
      "updater",
      "windowState",
    ]);
    // A face that is there stays.
    const dialog = shell.api().dialog;
    shell.run("dialog");
    expect(shell.api().dialog).toBe(dialog);
  });

  it.each<[string, (api: any) => Promise<unknown>, string, unknown]>([
    [
      "window close",
      (api) => api.window.getCurrentWindow().close(),
      "plugin:window|close",
      { label: "main" },
    ],
    [
      "window title",
      (api) => api.window.getCurrentWindow().title(),
      "plugin:window|title",
      { label: "main" },
    ],
    ["app name", (api) => api.app.getName(), "plugin:app|name", {}],
    [
      "clipboard",
      (api) => api.clipboardManager.writeText("x"),
      "plugin:clipboard-manager|write_text",
      { text: "x" },
    ],
    ["deep link", (api) => api.deepLink.getCurrent(), "plugin:deep-link|get_current", {}],
    [
      "folder picker",
      (api) => api.dialog.open({ directory: true, multiple: false }),
      "plugin:dialog|open",
      { options: { directory: true, multiple: false } },
    ],
    [
      "confirmation",
      (api) => api.dialog.confirm("Sure?", "Title"),
      "plugin:dialog|message",
      {
        message: "Sure?",
        title: "Title",
        kind: "info",
        buttons: "OkCancel",
        okLabel: null,
        cancelLabel: null,
      },
    ],
    [
      "HTTP",
      (api) => api.http.fetch("http://127.0.0.1:1/x"),
      "plugin:http|fetch",
      { url: "http://127.0.0.1:1/x", method: "GET", headers: {}, body: null },
    ],
    [
      "notification",
      (api) => api.notification.sendNotification("Done"),
      "plugin:notification|notify",
      { options: { title: "Done" } },
    ],
    [
      "opener",
      (api) => api.opener.openUrl("https://e.org"),
      "plugin:opener|open_url",
      { url: "https://e.org" },
    ],
    ["OS locale", (api) => api.os.locale(), "plugin:os|locale", {}],
    ["relaunch", (api) => api.process.relaunch(), "plugin:process|restart", {}],
    ["shell open", (api) => api.shell.open("/w"), "plugin:shell|open", { path: "/w" }],
    [
      "store load",
      (api) => api.store.load("velmora.global.dat"),
      "plugin:store|load",
      { path: "velmora.global.dat" },
    ],
    ["update check", (api) => api.updater.check(), "plugin:updater|check", {}],
    [
      "window-state save",
      (api) => api.windowState.saveWindowState(),
      "plugin:window-state|save_window_state",
      { flags: 63 },
    ],
    [
      "window-state restore",
      (api) => api.windowState.restoreStateCurrent(api.windowState.StateFlags.SIZE),
      "plugin:window-state|restore_state",
      { label: "main", flags: 1 },
    ],
  ])("%s sends its command", async (_, call, cmd, args) => {
    const shell = page();
    shell.run("framework");
    for (const name of plugins) shell.run(name);
    await call(shell.api());
    expect(shell.sent).toEqual([{ cmd, args }]);
  });

  it("names an open store and a found update by their resource ids", async () => {
    const shell = page({
      "plugin:store|load": 7,
      "plugin:store|get": [5, true],
      "plugin:updater|check": { rid: 9, currentVersion: "4.0.4", version: "4.1.0", date: null, body: null },
    });
    shell.run("framework");
    for (const name of plugins) shell.run(name);
    const api = shell.api();
    const store = await api.store.load("a.dat");
    expect(await store.get("k")).toBe(5);
    await store.keys();
    const update = await api.updater.check();
    expect(update.version).toBe("4.1.0");
    await update.downloadAndInstall(() => {});
    expect(shell.sent.slice(1)).toEqual([
      { cmd: "plugin:store|get", args: { rid: 7, key: "k" } },
      { cmd: "plugin:store|keys", args: { rid: 7 } },
      { cmd: "plugin:updater|check", args: {} },
      { cmd: "plugin:updater|download_and_install", args: { rid: 9, onEvent: "__CHANNEL__:1" } },
    ]);
    // The progress channel is closed once the call has ended.
    expect(shell.unregistered).toEqual([1]);
  });
});
