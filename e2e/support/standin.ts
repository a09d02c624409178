// A browser stand-in of the shell's native side for page tests in plain Chromium, installed as
// an init script before the page's own scripts. It answers what the pages ask of the shell
// (the connection, the start-up phases, events, application facts) and lets the test drive
// the shell's side through `window.__standIn`. It never ships in the built interface.

export interface ServerConfig {
  serverURL: string;
  username: string;
  password: string;
  platform: string;
}

export interface StandInOptions {
  /** The window the page believes it is in: "main" or "loading". */
  label: string;
  /** What `get_server_config` answers; without it the command fails. */
  server?: ServerConfig;
  app?: { name: string; version: string; identifier: string; framework: string };
  /** Fixed answers of further commands by name; `answer()` changes them later. */
  answers?: Record<string, unknown>;
  /** Keeps the setup wizard's first-run layer: without it the page starts as set up. */
  firstRun?: boolean;
}

export interface StandInLog {
  calls: string[];
  /** Addresses handed to the system's opener. */
  opened: string[];
  emitted: { event: string; payload: unknown }[];
  /** The arguments of each call answered from `answers`. */
  answered: { cmd: string; args: Record<string, unknown> }[];
}

export interface StandInControl {
  log: StandInLog;
  /** Emits an event to the page's listeners, as the shell would. */
  emit(event: string, payload: unknown): void;
  /** Sends one phase on the channel of `await_initialization`; false while there is none. */
  sendInitStep(phase: string): boolean;
  /** Lets `await_initialization` answer. */
  finishInit(): void;
  /** The next folder the folder picker answers (null: the user cancels); it waits until then. */
  answerPicker(path: string | null): void;
  /** The options of every folder-picker call so far. */
  pickerCalls: unknown[];
  listening(event: string): boolean;
  /** Sets what a command answers from now on. */
  answer(cmd: string, value: unknown): void;
}

declare global {
  interface Window {
    __standIn?: StandInControl;
    // The page's own typings of these live with the interface's sources.
    __VELMORA_INTERNALS__?: unknown;
    __VELMORA__?: unknown;
  }
}

/** The init script; it runs in the page and may use nothing from this module's scope. */
export function installStandIn(options: StandInOptions): void {
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<string, Map<number, number>>();
  const log: StandInLog = { calls: [], opened: [], emitted: [], answered: [] };
  const answers: Record<string, unknown> = { ...options.answers };
  let nextId = 1;
  let initChannel: number | null = null;
  let answerInit: (() => void) | null = null;
  const pickerAnswers: (string | null)[] = [];
  const pickerWaiters: ((path: string | null) => void)[] = [];
  const pickerCalls: unknown[] = [];

  const run = (id: number, message: unknown) => callbacks.get(id)?.(message);
  const emit = (event: string, payload: unknown) => {
    for (const [eventId, handler] of listeners.get(event) ?? [])
      run(handler, { event, id: eventId, payload });
  };
  const channelId = (value: unknown) => Number(String(value).split(":")[1]);
  // The settings store's files, kept in the page's local storage when saved, so that they
  // outlive a reload as the shell's files do.
  const STORES_KEY = "__standIn.stores";
  const stores: Record<string, Record<string, unknown>> = JSON.parse(
    localStorage.getItem(STORES_KEY) ?? "{}",
  );
  const storeOf = new Map<number, string>();
  const openStore = (args: Record<string, unknown>) => (stores[storeOf.get(Number(args.rid)) ?? ""] ??= {});
  const app = options.app ?? {
    name: "Velmora",
    version: "4.0.4",
    identifier: "com.velmora.center",
    framework: "1.0.0",
  };

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_server_config: () => options.server ?? Promise.reject("Failed to get sidecar data"),
    await_initialization: (args) => {
      initChannel = channelId(args.events);
      return new Promise((resolve) => {
        answerInit = () =>
          resolve({
            url: options.server?.serverURL ?? "http://127.0.0.1:1",
            username: "velmora",
            password: options.server?.password ?? null,
          });
      });
    },
    "plugin:event|listen": (args) => {
      const event = String(args.event);
      const eventId = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(eventId, Number(args.handler));
      return eventId;
    },
    "plugin:event|unlisten": (args) => {
      listeners.get(String(args.event))?.delete(Number(args.eventId));
      return null;
    },
    "plugin:event|emit": (args) => {
      log.emitted.push({ event: String(args.event), payload: args.payload });
      emit(String(args.event), args.payload);
      return null;
    },
    "plugin:dialog|open": (args) => {
      pickerCalls.push(args.options);
      if (pickerAnswers.length) return pickerAnswers.shift();
      return new Promise((resolve) => pickerWaiters.push(resolve));
    },
    "plugin:opener|open_url": (args) => {
      log.opened.push(String(args.url));
      return null;
    },
    "plugin:app|name": () => app.name,
    "plugin:app|version": () => app.version,
    "plugin:app|identifier": () => app.identifier,
    "plugin:app|framework_version": () => app.framework,
    "plugin:store|load": (args) => {
      const rid = nextId++;
      storeOf.set(rid, String(args.path));
      stores[String(args.path)] ??= {};
      return rid;
    },
    "plugin:store|get": (args) => {
      const store = openStore(args);
      const key = String(args.key);
      return [store[key] ?? null, Object.hasOwn(store, key)];
    },
    "plugin:store|set": (args) => {
      openStore(args)[String(args.key)] = args.value;
      return null;
    },
    "plugin:store|save": () => {
      localStorage.setItem(STORES_KEY, JSON.stringify(stores));
      return null;
    },
  };

  window.__VELMORA_INTERNALS__ = {
    async invoke(cmd: string, payload: unknown) {
      log.calls.push(cmd);
      if (Object.hasOwn(answers, cmd)) {
        log.answered.push({ cmd, args: JSON.parse(JSON.stringify(payload ?? {})) });
        return answers[cmd];
      }
      const command = commands[cmd];
      if (!command) throw `Command ${cmd} not found`;
      // Arguments cross the bridge as JSON, channels as "__CHANNEL__:<id>".
      return command(JSON.parse(JSON.stringify(payload ?? {})));
    },
    transformCallback(callback: (message: unknown) => void) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    runCallback: run,
    metadata: { currentWindow: { label: options.label } },
  };
  if (options.label === "main")
    window.__VELMORA__ = { updaterEnabled: true, wsl: false, platform: "desktop-command" };
  const setupKey = "velmora.desktop.setupCompleted";
  if (!options.firstRun && localStorage.getItem(setupKey) === null) localStorage.setItem(setupKey, "true");

  window.__standIn = {
    log,
    emit,
    sendInitStep(phase) {
      if (initChannel === null) return false;
      run(initChannel, { phase });
      return true;
    },
    finishInit() {
      answerInit?.();
    },
    answerPicker(path) {
      const waiting = pickerWaiters.shift();
      if (waiting) waiting(path);
      else pickerAnswers.push(path);
    },
    pickerCalls,
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
    answer(cmd, value) {
      answers[cmd] = value;
    },
  };
}
