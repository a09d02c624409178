/// <reference types="node" />
// Starts the real sidecar for contract tests: a free loopback port, a temporary data home and a
// fresh password. A missing program fails the test run rather than skipping it.
import { spawn, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export interface RunningSidecar {
  serverURL: string;
  username: string;
  password: string;
  dataHome: string;
  output: () => string;
  stop: () => Promise<void>;
}

const ROOT = resolve(process.cwd());
export const SIDECAR_PROGRAM = resolve(ROOT, process.env.BUILD || "build", "bin", "velmora-cli");

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() =>
        typeof address === "object" && address ? done(address.port) : fail(new Error("no port")),
      );
    });
  });
}

function exited(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) done();
    else child.once("exit", () => done());
  });
}

async function waitHealthy(sidecar: RunningSidecar, child: ChildProcess, limitMs: number): Promise<void> {
  const auth = `Basic ${Buffer.from(`${sidecar.username}:${sidecar.password}`).toString("base64")}`;
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      throw new Error(
        `velmora-cli exited with ${child.exitCode} before it was healthy:\n${sidecar.output()}`,
      );
    }
    try {
      const response = await fetch(`${sidecar.serverURL}/global/health`, {
        headers: { Authorization: auth },
      });
      if (response.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`velmora-cli was not healthy within ${limitMs} ms:\n${sidecar.output()}`);
}

export async function startSidecar(limitMs = 60_000): Promise<RunningSidecar> {
  if (!existsSync(SIDECAR_PROGRAM)) {
    throw new Error(
      `The sidecar program is missing at ${SIDECAR_PROGRAM}; build it first (make test builds it).`,
    );
  }
  const port = await freePort();
  const dataHome = mkdtempSync(join(tmpdir(), "velmora-contract-"));
  const username = "velmora";
  const password = randomUUID();
  const child = spawn(
    SIDECAR_PROGRAM,
    ["--print-logs", "--log-level", "WARN", "serve", "--hostname", "127.0.0.1", "--port", String(port)],
    {
      env: {
        ...process.env,
        XDG_DATA_HOME: dataHome,
        XDG_STATE_HOME: join(dataHome, "state"),
        HOME: dataHome,
        VELMORA_SERVER_USERNAME: username,
        VELMORA_SERVER_PASSWORD: password,
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let output = "";
  child.stdout?.on("data", (chunk) => (output += chunk));
  child.stderr?.on("data", (chunk) => (output += chunk));
  const sidecar: RunningSidecar = {
    serverURL: `http://127.0.0.1:${port}`,
    username,
    password,
    dataHome,
    output: () => output,
    stop: async () => {
      child.kill("SIGTERM");
      const killer = setTimeout(() => child.kill("SIGKILL"), 5_000);
      await exited(child);
      clearTimeout(killer);
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
  try {
    await waitHealthy(sidecar, child, limitMs);
  } catch (error) {
    await sidecar.stop();
    throw error;
  }
  return sidecar;
}
