/// <reference types="node" />
// The real sidecar for page and contract tests: a free loopback port, a temporary data home
// and a fresh password. It can be started late, stopped and started again on the same port
// with the same data, as a user's sidecar would be. A missing program fails the run.
import { spawn, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { listenOnLoopback } from "./loopback.js";

export const SIDECAR_PROGRAM = resolve(process.env.BUILD || "build", "bin", "velmora-cli");

export async function freePort(): Promise<number> {
  const server = createServer();
  const port = await listenOnLoopback(server);
  await new Promise((done) => server.close(done));
  return port;
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export class Sidecar {
  readonly username = "velmora";
  readonly password = randomUUID();
  readonly dataHome = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  private child: ChildProcess | null = null;
  private log = "";

  /** `env`: variables of the test's own, set over the inherited ones (PATH, say). */
  private constructor(
    readonly port: number,
    private readonly env: NodeJS.ProcessEnv,
  ) {}

  /** A sidecar on a free port, not started yet. */
  static async reserve(env: NodeJS.ProcessEnv = {}): Promise<Sidecar> {
    if (!existsSync(SIDECAR_PROGRAM)) {
      throw new Error(`The sidecar program is missing at ${SIDECAR_PROGRAM}; build it first (make build).`);
    }
    return new Sidecar(await freePort(), env);
  }

  /** A started, healthy sidecar. */
  static async start(env: NodeJS.ProcessEnv = {}): Promise<Sidecar> {
    const sidecar = await Sidecar.reserve(env);
    await sidecar.start();
    return sidecar;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  get output(): string {
    return this.log;
  }

  /** The running program's process id. */
  get pid(): number | undefined {
    return this.child?.pid;
  }

  /** Starts the program and waits until its health endpoint answers. */
  async start(limitMs = 60_000): Promise<void> {
    const child = spawn(
      SIDECAR_PROGRAM,
      [
        "--print-logs",
        "--log-level",
        "WARN",
        "serve",
        "--hostname",
        "127.0.0.1",
        "--port",
        String(this.port),
      ],
      {
        env: {
          ...process.env,
          ...this.env,
          XDG_DATA_HOME: this.dataHome,
          XDG_STATE_HOME: join(this.dataHome, "state"),
          // The configuration file (watchers, hosts) is the test's own, never the user's.
          XDG_CONFIG_HOME: join(this.dataHome, "config"),
          HOME: this.dataHome,
          VELMORA_SERVER_USERNAME: this.username,
          VELMORA_SERVER_PASSWORD: this.password,
        },
        stdio: ["ignore", "pipe", "pipe"],
      },
    );
    this.child = child;
    child.stdout?.on("data", (chunk) => (this.log += chunk));
    child.stderr?.on("data", (chunk) => (this.log += chunk));
    try {
      await this.waitHealthy(child, limitMs);
    } catch (error) {
      await this.stop();
      throw error;
    }
  }

  private async waitHealthy(child: ChildProcess, limitMs: number): Promise<void> {
    const auth = `Basic ${Buffer.from(`${this.username}:${this.password}`).toString("base64")}`;
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`velmora-cli exited with ${child.exitCode}:\n${this.log}`);
      try {
        if ((await fetch(`${this.url}/global/health`, { headers: { Authorization: auth } })).ok) return;
      } catch {
        // Not listening yet.
      }
      await sleep(100);
    }
    throw new Error(`velmora-cli was not healthy within ${limitMs} ms:\n${this.log}`);
  }

  /** Ends the program and waits until it is gone, so that its port is free again. */
  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise<void>((done) => child.once("exit", () => done()));
    child.kill("SIGTERM");
    const killer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    await gone;
    clearTimeout(killer);
  }

  async dispose(): Promise<void> {
    await this.stop();
    rmSync(this.dataHome, { recursive: true, force: true });
  }
}

/**
 * A request of the test's own to the sidecar, which must succeed; its JSON answer is read as the
 * test expects (an event stream or an empty body comes back as text).
 */
export async function sidecarCall<T = unknown>(
  sidecar: Sidecar,
  method: string,
  path: string,
  body?: unknown,
): Promise<T> {
  const auth = Buffer.from(`${sidecar.username}:${sidecar.password}`).toString("base64");
  const response = await fetch(`${sidecar.url}${path}`, {
    method,
    headers: { Authorization: `Basic ${auth}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return (text.startsWith("data: ") || !text ? text : JSON.parse(text)) as T;
}
