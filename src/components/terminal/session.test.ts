import { TerminalSession, type Emulator, type SessionState, type Size } from "./session";
import { splitWords } from "./words";

const SERVER = "http://127.0.0.1:4100";

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

type Answer = { status?: number; body?: unknown };

/** The sidecar's HTTP side: each route answers at once, or when the test releases it. */
function sidecar(routes: Record<string, Answer | ((sent: Sent) => Answer | Promise<Answer>)>) {
  const sent: Sent[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = (init.method ?? "GET").toUpperCase();
      const request = {
        method,
        path: String(url).slice(SERVER.length),
        body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      };
      sent.push(request);
      const route = routes[`${method} ${request.path}`];
      const answer = typeof route === "function" ? await route(request) : (route ?? { status: 404 });
      return new Response(JSON.stringify(answer.body ?? {}), {
        status: answer.status ?? 200,
        statusText: answer.status === 500 ? "Internal Server Error" : "",
      });
    }),
  );
  return { sent, requests: () => sent.map((r) => `${r.method} ${r.path}`) };
}

class FakeSocket {
  static made: FakeSocket[] = [];
  static readonly OPEN = 1;
  readyState = 0;
  binaryType = "blob";
  sent: string[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  fail() {
    this.readyState = 3;
    this.onerror?.();
    this.onclose?.();
  }
  end() {
    this.readyState = 3;
    this.onclose?.();
  }
}

class FakeEmulator implements Emulator {
  output = "";
  clears = 0;
  private data = new Set<(data: string) => void>();
  private resizes = new Set<(size: Size) => void>();
  write(data: string) {
    this.output += data;
  }
  clear() {
    this.clears += 1;
  }
  onData(listener: (data: string) => void) {
    this.data.add(listener);
    return { dispose: () => this.data.delete(listener) };
  }
  onResize(listener: (size: Size) => void) {
    this.resizes.add(listener);
    return { dispose: () => this.resizes.delete(listener) };
  }
  type(...pieces: string[]) {
    for (const piece of pieces) for (const listener of this.data) listener(piece);
  }
  resize(size: Size) {
    for (const listener of this.resizes) listener(size);
  }
  listeners() {
    return this.data.size;
  }
}

const BANNER =
  "\x1b[33m[Fallback mode — PTY not available]\x1b[0m\r\n" +
  "\x1b[90mType commands below. They run one process at a time via the sidecar.\x1b[0m\r\n\r\n$ ";

let emulator: FakeEmulator;
let states: SessionState[];

function session(cwd = "~") {
  return new TerminalSession(emulator, {
    cwd,
    proposeSize: () => ({ cols: 100, rows: 30 }),
    onChange: (state) => states.push(state),
  });
}

const lastState = () => states[states.length - 1];
const settle = () => new Promise((done) => setTimeout(done, 0));
async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await settle();
  expect(check()).toBe(true);
}

beforeEach(() => {
  FakeSocket.made = [];
  vi.stubGlobal("WebSocket", FakeSocket);
  emulator = new FakeEmulator();
  states = [];
  window.__VELMORA__ = {
    serverURL: SERVER,
    username: "velmora",
    password: "p+w/=",
    platform: "desktop-command",
  };
});

afterEach(() => vi.unstubAllGlobals());

describe("splitWords", () => {
  it.each([
    ["echo 'a b' c", ["echo", "a b", "c"]],
    ['  git  commit -m "fix it"  ', ["git", "commit", "-m", "fix it"]],
    ["echo a'b c'd", ["echo", "ab cd"]],
    ['echo "it\'s"', ["echo", "it's"]],
    ["echo 'open run", ["echo", "open run"]],
    ["echo ''", ["echo", ""]],
    ["   ", []],
  ])("%s", (line, words) => expect(splitWords(line)).toEqual(words));
});

describe("the pseudo-terminal", () => {
  it("creates it, sizes it and connects with the credentials in the query", async () => {
    const fake = sidecar({ "POST /pty": { body: { id: "pty 1" } }, "PUT /pty/pty%201": {} });
    await session().connect();
    expect(fake.sent[0].body).toEqual({ title: "Velmora Terminal" });
    expect(fake.sent[1]).toEqual({
      method: "PUT",
      path: "/pty/pty%201",
      body: { size: { cols: 100, rows: 30 } },
    });
    const socket = FakeSocket.made[0];
    expect(socket.url).toBe(
      `ws://127.0.0.1:4100/pty/pty%201/connect?auth_token=${encodeURIComponent(btoa("velmora:p+w/="))}`,
    );
    expect(socket.binaryType).toBe("arraybuffer");
    emulator.type("ls\r");
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(lastState()).toMatchObject({ connected: true, fallback: false });
    expect(emulator.output).toBe("\x1b[32m✓\x1b[0m PTY connected\r\n\r\n");
    emulator.type("ls\r", "\x1b[A");
    expect(socket.sent).toEqual(["ls\r", "\x1b[A"]);
  });

  it("sends its starting folder unless it is the home folder", async () => {
    const fake = sidecar({ "POST /pty": { body: { id: "t" } } });
    await session("/work").connect();
    expect(fake.sent[0].body).toEqual({ title: "Velmora Terminal", cwd: "/work" });
  });

  it("shows text and binary output but not binary messages that begin with 0", async () => {
    sidecar({ "POST /pty": { body: { id: "t" } } });
    await session().connect();
    const socket = FakeSocket.made[0];
    socket.open();
    emulator.output = "";
    socket.onmessage!({ data: "\x1b[1mbold\x1b[0m" });
    socket.onmessage!({ data: new Uint8Array([0, 65, 66]).buffer });
    socket.onmessage!({ data: new TextEncoder().encode("✓ done").buffer });
    expect(emulator.output).toBe("\x1b[1mbold\x1b[0m✓ done");
  });

  it("sends the new size while the socket is open", async () => {
    const fake = sidecar({ "POST /pty": { body: { id: "t" } } });
    await session().connect();
    emulator.resize({ cols: 80, rows: 20 });
    FakeSocket.made[0].open();
    emulator.resize({ cols: 90, rows: 25 });
    await settle();
    expect(fake.sent.filter((r) => r.method === "PUT").map((r) => r.body)).toEqual([
      { size: { cols: 100, rows: 30 } },
      { size: { cols: 90, rows: 25 } },
    ]);
  });

  it("falls back after a close with the disconnect line, and after a failure with the banner only", async () => {
    sidecar({ "POST /pty": { body: { id: "t" } } });
    await session().connect();
    FakeSocket.made[0].open();
    FakeSocket.made[0].end();
    expect(emulator.output).toBe(
      "\x1b[32m✓\x1b[0m PTY connected\r\n\r\n" +
        "\r\n\x1b[33m[PTY disconnected — entering fallback mode]\x1b[0m\r\n\r\n" +
        BANNER,
    );
    expect(lastState()).toMatchObject({ connected: false, fallback: true });

    emulator = new FakeEmulator();
    await session().connect();
    FakeSocket.made[1].fail();
    expect(emulator.output).toBe(BANNER);
    expect(emulator.listeners()).toBe(1);
  });

  it.each([
    ["an error status", { status: 500 }],
    ["an answer without an id", { body: { id: "" } }],
  ])("falls back on %s", async (_, answer) => {
    sidecar({ "POST /pty": answer });
    await session().connect();
    expect(emulator.output).toBe(BANNER);
    expect(lastState()).toMatchObject({ connected: false, fallback: true });
    expect(FakeSocket.made).toEqual([]);
  });

  it("leaving while the terminal is made opens no socket and deletes it", async () => {
    let answer!: (value: Answer) => void;
    const fake = sidecar({
      "POST /pty": () => new Promise<Answer>((done) => (answer = done)),
      "DELETE /pty/late": {},
    });
    const panel = session();
    const connecting = panel.connect();
    await until(() => fake.sent.length === 1);
    panel.dispose();
    answer({ body: { id: "late" } });
    await connecting;
    await until(() => fake.requests().includes("DELETE /pty/late"));
    expect(FakeSocket.made).toEqual([]);
    expect(emulator.output).toBe("");
  });

  it("teardown closes the socket, deletes the terminal and ignores later events", async () => {
    const fake = sidecar({ "POST /pty": { body: { id: "t" } }, "DELETE /pty/t": {} });
    const panel = session();
    await panel.connect();
    const socket = FakeSocket.made[0];
    socket.open();
    panel.dispose();
    expect(socket.closed).toBe(true);
    expect(socket.onclose).toBeNull();
    await until(() => fake.requests().includes("DELETE /pty/t"));
    expect(emulator.listeners()).toBe(0);
  });
});

describe("the fallback line editor", () => {
  async function fallback(routes: Parameters<typeof sidecar>[0] = {}) {
    const fake = sidecar({ "POST /pty": { status: 500 }, ...routes });
    const panel = session();
    await panel.connect();
    emulator.output = "";
    return { fake, panel };
  }
  const execs = (fake: ReturnType<typeof sidecar>) =>
    fake.sent.filter((r) => r.path === "/shell/exec").map((r) => r.body);

  it("runs a line as words in the working directory", async () => {
    const { fake } = await fallback({
      "POST /shell/exec": { body: { stdout: "a b c\n", stderr: "", exit_code: 0 } },
    });
    emulator.type("e", "cho 'a b' c", "\r");
    await until(() => emulator.output.endsWith("$ ") && execs(fake).length === 1);
    expect(execs(fake)).toEqual([{ cmd: "echo", args: ["a b", "c"], cwd: "~" }]);
    expect(emulator.output).toBe("echo 'a b' c\r\na b c\r\n$ ");
  });

  it("changes the directory itself", async () => {
    const { fake } = await fallback({ "POST /shell/exec": { body: { stdout: "", exit_code: 0 } } });
    emulator.type("cd src\r");
    expect(emulator.output).toBe("cd src\r\n\x1b[90m→ ~/src\x1b[0m\r\n$ ");
    expect(lastState().cwd).toBe("~/src");
    emulator.type("ls\r");
    await until(() => execs(fake).length === 1);
    expect(execs(fake)[0]).toMatchObject({ cwd: "~/src" });
    emulator.type("cd /tmp\r");
    expect(lastState().cwd).toBe("/tmp");
    emulator.type("cd ~\r");
    expect(lastState().cwd).toBe("~");
    emulator.type("cd ..\r");
    expect(lastState().cwd).toBe("~/..");
    expect(execs(fake)).toHaveLength(1);
  });

  it("shows a non-zero exit code on a line of its own, and nothing for 0", async () => {
    const answers = [{ exit_code: 2 }, { code: 0 }, { stdout: "", stderr: "bad\n", code: 1 }];
    await fallback({ "POST /shell/exec": () => ({ body: answers.shift() }) });
    emulator.type("false\r");
    await until(() => emulator.output.endsWith("$ "));
    expect(emulator.output).toBe("false\r\n\r\n\x1b[31m[exit 2]\x1b[0m\r\n$ ");
    emulator.output = "";
    emulator.type("true\r");
    await until(() => emulator.output.endsWith("$ "));
    expect(emulator.output).toBe("true\r\n$ ");
    emulator.output = "";
    emulator.type("x\r");
    await until(() => emulator.output.endsWith("$ "));
    expect(emulator.output).toBe("x\r\n\x1b[31mbad\r\n\x1b[0m\r\n\x1b[31m[exit 1]\x1b[0m\r\n$ ");
  });

  it("says so when the command cannot be run", async () => {
    await fallback({ "POST /shell/exec": { status: 500 } });
    emulator.type("ls\r");
    await until(() => emulator.output.endsWith("$ "));
    expect(emulator.output).toBe(
      "ls\r\n\x1b[31m[sidecar] command execution unavailable\x1b[0m\r\n" +
        "\x1b[90mSidecar 500: Internal Server Error for /shell/exec\x1b[0m\r\n$ ",
    );
  });

  it("edits the line: backspace, ignored keys, empty lines and clear", async () => {
    const { fake } = await fallback();
    emulator.type("lx", "\x7f", "\x7f", "\x7f", "\x1b[A", "\t", "\r");
    expect(emulator.output).toBe("lx\b \b\b \b\r\n$ ");
    emulator.type("clear\r");
    expect(emulator.clears).toBe(1);
    expect(emulator.output.endsWith("clear\r\n$ ")).toBe(true);
    expect(execs(fake)).toEqual([]);
  });

  it("runs pasted lines one after another", async () => {
    const waiting: ((answer: Answer) => void)[] = [];
    const { fake } = await fallback({
      "POST /shell/exec": () => new Promise<Answer>((done) => waiting.push(done)),
    });
    emulator.type("echo one\recho two\rech");
    await until(() => waiting.length === 1);
    expect(execs(fake)).toEqual([{ cmd: "echo", args: ["one"], cwd: "~" }]);
    waiting.shift()!({ body: { stdout: "one\n", exit_code: 0 } });
    await until(() => waiting.length === 1);
    expect(execs(fake)[1]).toEqual({ cmd: "echo", args: ["two"], cwd: "~" });
    waiting.shift()!({ body: { stdout: "two\n", exit_code: 0 } });
    await until(() => emulator.output.endsWith("$ ech"));
    expect(emulator.output).toBe("echo one\r\none\r\n$ echo two\r\ntwo\r\n$ ech");
    emulator.type("o three\r");
    await until(() => execs(fake).length === 3);
    expect(execs(fake)[2]).toEqual({ cmd: "echo", args: ["three"], cwd: "~" });
  });

  it("lets typed commands run while another one runs", async () => {
    const waiting: ((answer: Answer) => void)[] = [];
    const { fake } = await fallback({
      "POST /shell/exec": () => new Promise<Answer>((done) => waiting.push(done)),
    });
    emulator.type("sleep 5\r", "ls\r");
    await until(() => execs(fake).length === 2);
  });
});
