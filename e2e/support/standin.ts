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
}

export interface StandInLog {
  calls: string[];
  /** Addresses handed to the system's opener. */
  opened: string[];
  emitted: { event: string; payload: unknown }[];
}

export interface StandInControl {
  log: StandInLog;
  /** Emits an event to the page's listeners, as the shell would. */
  emit(event: string, payload: unknown): void;
  /** Sends one phase on the channel of `await_initialization`; false while there is none. */
  sendInitStep(phase: string): boolean;
  /** Lets `await_initialization` answer. */
  finishInit(): void;
  listening(event: string): boolean;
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
  const log: StandInLog = { calls: [], opened: [], emitted: [] };
  let nextId = 1;
  let initChannel: number | null = null;
  let answerInit: (() => void) | null = null;

  const run = (id: number, message: unknown) => callbacks.get(id)?.(message);
  const emit = (event: string, payload: unknown) => {
    for (const [eventId, handler] of listeners.get(event) ?? [])
      run(handler, { event, id: eventId, payload });
  };
  const channelId = (value: unknown) => Number(String(value).split(":")[1]);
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
    "plugin:opener|open_url": (args) => {
      log.opened.push(String(args.url));
      return null;
    },
    "plugin:app|name": () => app.name,
    "plugin:app|version": () => app.version,
    "plugin:app|identifier": () => app.identifier,
    "plugin:app|framework_version": () => app.framework,
  };

  window.__VELMORA_INTERNALS__ = {
    async invoke(cmd: string, payload: unknown) {
      log.calls.push(cmd);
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
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
  };
}
