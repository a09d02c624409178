// The terminal's connection to the sidecar: a pseudo-terminal behind a WebSocket, or, when
// none can be had or its connection drops, a line editor that runs one command per line
// through the sidecar's one-shot endpoint. Both go through the gateway's terminal family.
import { gateway, type TerminalSize } from "../../lib/gateway";
import { changeDirectory, splitWords } from "./words";

/** What the session needs of the terminal emulator. */
export interface Emulator {
  write(data: string): void;
  clear(): void;
  onData(listener: (data: string) => void): { dispose(): void };
  onResize(listener: (size: Size) => void): { dispose(): void };
}

export type Size = TerminalSize;

export interface SessionState {
  connected: boolean;
  fallback: boolean;
  cwd: string;
}

interface Options {
  cwd: string;
  /** The grid size the emulator would take now, when it has one. */
  proposeSize(): Size | undefined;
  onChange(state: SessionState): void;
}

const TITLE = "Velmora Terminal";
const PROMPT = "$ ";
const GREEN = "\x1b[32m";
const YELLOW = "\x1b[33m";
const RED = "\x1b[31m";
const GREY = "\x1b[90m";
const RESET = "\x1b[0m";

const lines = (text: string) => text.replace(/\n/g, "\r\n");
const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class TerminalSession {
  private readonly emulator: Emulator;
  private readonly options: Options;
  private state: SessionState;
  private socket: WebSocket | null = null;
  private id: string | null = null;
  private input: { dispose(): void } | null = null;
  private resize: { dispose(): void } | null = null;
  private line = "";
  private disposed = false;

  constructor(emulator: Emulator, options: Options) {
    this.emulator = emulator;
    this.options = options;
    this.state = { connected: false, fallback: false, cwd: options.cwd };
  }

  private set(change: Partial<SessionState>): void {
    this.state = { ...this.state, ...change };
    this.options.onChange(this.state);
  }

  /** Asks for a pseudo-terminal and connects to it; falls back when that fails. */
  async connect(): Promise<void> {
    const size = this.options.proposeSize();
    let id: string;
    try {
      id = await gateway.terminal.create(TITLE, this.state.cwd !== "~" ? this.state.cwd : undefined);
    } catch {
      if (!this.disposed) this.enterFallback();
      return;
    }
    // The panel went away while the terminal was being made: it is not wanted any more.
    if (this.disposed) {
      this.deletePty(id);
      return;
    }
    this.id = id;
    if (size) this.sendSize(size);

    const url = await gateway.terminal.connectURL(id);
    if (this.disposed) {
      this.deletePty(id);
      this.id = null;
      return;
    }
    const socket = new WebSocket(url);
    socket.binaryType = "arraybuffer";
    this.socket = socket;
    socket.onopen = () => {
      if (this.disposed) return;
      this.set({ connected: true, fallback: false });
      this.emulator.write(`${GREEN}✓${RESET} PTY connected\r\n\r\n`);
    };
    socket.onmessage = (event: MessageEvent) => {
      if (this.disposed) return;
      if (typeof event.data === "string") {
        this.emulator.write(event.data);
        return;
      }
      const bytes = new Uint8Array(event.data as ArrayBuffer);
      if (bytes.length > 0 && bytes[0] === 0) return;
      this.emulator.write(new TextDecoder().decode(bytes));
    };
    socket.onerror = () => {
      if (this.disposed) return;
      this.enterFallback();
    };
    socket.onclose = () => {
      if (this.disposed) return;
      this.set({ connected: false });
      if (!this.state.fallback) {
        this.emulator.write(`\r\n${YELLOW}[PTY disconnected — entering fallback mode]${RESET}\r\n\r\n`);
        this.enterFallback();
      }
    };
    this.replaceInput((data) => {
      if (socket.readyState === WebSocket.OPEN) socket.send(data);
    });
    this.resize = this.emulator.onResize((next) => {
      if (socket.readyState === WebSocket.OPEN) this.sendSize(next);
    });
  }

  /** Ends the session: nothing it started is handled any more, and the terminal is deleted. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.input?.dispose();
    this.input = null;
    this.resize?.dispose();
    this.resize = null;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
      socket.close();
    }
    if (this.id) this.deletePty(this.id);
    this.id = null;
  }

  private sendSize(size: Size): void {
    if (!this.id) return;
    gateway.terminal.resize(this.id, size).catch(() => {});
  }

  private deletePty(id: string): void {
    gateway.terminal.remove(id).catch(() => {});
  }

  private replaceInput(handler: (data: string) => void): void {
    this.input?.dispose();
    this.input = this.emulator.onData(handler);
  }

  private enterFallback(): void {
    if (this.state.fallback) return;
    this.set({ fallback: true });
    this.input?.dispose();
    this.input = null;
    this.resize?.dispose();
    this.resize = null;
    this.emulator.write(`${YELLOW}[Fallback mode — PTY not available]${RESET}\r\n`);
    this.emulator.write(
      `${GREY}Type commands below. They run one process at a time via the sidecar.${RESET}\r\n\r\n`,
    );
    this.emulator.write(PROMPT);
    this.replaceInput((data) => this.edit(data));
  }

  /** One piece of input to the fallback line editor. */
  private edit(data: string): void {
    if (data === "\r") {
      this.emulator.write("\r\n");
      const line = this.line.trim();
      this.line = "";
      void this.run(line);
      return;
    }
    if (data === "\x7f") {
      if (this.line.length > 0) {
        this.line = this.line.slice(0, -1);
        this.emulator.write("\b \b");
      }
      return;
    }
    // Pasted text with line breaks: its lines run one after another, each when the one
    // before it has ended.
    if (data.length > 1 && /[\r\n]/.test(data) && !data.startsWith("\x1b")) {
      void this.paste(data);
      return;
    }
    if (data.charCodeAt(0) >= 32) {
      this.line += data;
      this.emulator.write(data);
    }
  }

  private async paste(text: string): Promise<void> {
    const pieces = text.split(/\r\n|\r|\n/);
    const rest = pieces.pop() ?? "";
    for (const piece of pieces) {
      if (this.disposed) return;
      this.emulator.write(`${piece}\r\n`);
      const line = (this.line + piece).trim();
      this.line = "";
      await this.run(line);
    }
    if (this.disposed || rest === "") return;
    this.line += rest;
    this.emulator.write(rest);
  }

  private async run(line: string): Promise<void> {
    if (line === "") {
      this.emulator.write(PROMPT);
      return;
    }
    if (line === "clear") {
      this.emulator.clear();
      this.emulator.write(PROMPT);
      return;
    }
    if (line.startsWith("cd ")) {
      const cwd = changeDirectory(this.state.cwd, line.slice(3).trim());
      this.set({ cwd });
      this.emulator.write(`${GREY}→ ${cwd}${RESET}\r\n${PROMPT}`);
      return;
    }
    const words = splitWords(line);
    if (words.length === 0) {
      this.emulator.write(PROMPT);
      return;
    }
    const [cmd, ...args] = words;
    try {
      const { stdout, stderr, exitCode } = await gateway.terminal.exec(cmd, args, this.state.cwd);
      if (this.disposed) return;
      if (stdout !== "") this.emulator.write(lines(stdout));
      if (stderr !== "") this.emulator.write(`${RED}${lines(stderr)}${RESET}`);
      if (exitCode !== undefined && exitCode !== 0)
        this.emulator.write(`\r\n${RED}[exit ${exitCode}]${RESET}\r\n`);
    } catch (error) {
      if (this.disposed) return;
      this.emulator.write(`${RED}[sidecar] command execution unavailable${RESET}\r\n`);
      this.emulator.write(`${GREY}${message(error)}${RESET}\r\n`);
    }
    this.emulator.write(PROMPT);
  }
}
