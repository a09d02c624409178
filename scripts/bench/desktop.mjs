// Start-up and memory of the desktop shell against the floor: a bare GTK + WebKitGTK program
// that shows the same page. Both are started by WebKitGTK's WebDriver; the first paint is the
// page's own first-contentful-paint entry, measured from the moment the start was asked for.
// Memory is the resident set of every process of the run (shell, web processes, sidecar).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "../..");
const build = resolve(root, process.env.BUILD ?? "build");
const runs = Number(process.env.BENCH_RUNS ?? 5);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((done) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function until(check, limitMs = 60000) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value !== null && value !== undefined && value !== false) return value;
    } catch {
      // not yet
    }
    await sleep(25);
  }
  throw new Error("timed out");
}

function processesWith(marker) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const environ = readFileSync(`/proc/${name}/environ`, "latin1");
      if (!environ.split("\0").includes(marker)) continue;
      const exe = readlinkSync(`/proc/${name}/exe`);
      if (exe.endsWith("/WebKitWebDriver")) continue;
      const status = readFileSync(`/proc/${name}/status`, "latin1");
      const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      found.push({ pid: Number(name), exe, rss });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function measure(binary, args) {
  const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  const env = {
    ...process.env,
    HOME: join(home, "home"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    VELMORA_TEST_AUTOMATION: "1",
    NO_COLOR: "1",
  };
  const port = await freePort();
  const driver = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const call = async (method, path, body) => {
    const response = await fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return (await response.json()).value;
  };
  try {
    await until(() => call("GET", "/status"));
    const started = Date.now();
    const session = await call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    const id = session.sessionId;
    await until(async () => {
      for (const handle of await call("GET", `/session/${id}/window/handles`)) {
        await call("POST", `/session/${id}/window`, { handle });
        if ((await call("GET", `/session/${id}/url`)) === "velmora-app://localhost/") return true;
      }
      return false;
    });
    const painted = await until(() =>
      call("POST", `/session/${id}/execute/sync`, {
        script: `const entry = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
                 return entry ? performance.timeOrigin + entry.startTime : null;`,
        args: [],
      }),
    );
    await sleep(2000);
    const processes = processesWith(`HOME=${env.HOME}`);
    const memory = processes.reduce((sum, p) => sum + p.rss, 0);
    await call("DELETE", `/session/${id}`).catch(() => {});
    for (const p of processesWith(`HOME=${env.HOME}`)) {
      try {
        process.kill(p.pid, "SIGTERM");
      } catch {
        // ended already
      }
    }
    return { paint: painted - started, memory, processes: processes.length };
  } finally {
    driver.kill("SIGTERM");
    await sleep(300);
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function series(label, binary, args) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await measure(binary, args));
  return {
    label,
    paint: median(results.map((r) => r.paint)),
    memory: median(results.map((r) => r.memory)),
    processes: median(results.map((r) => r.processes)),
  };
}

const shell = join(build, "bin/Velmora");
if (!existsSync(shell)) throw new Error(`${shell} is not built`);
const floor = join(build, "tools/bare_webview");
const rows = [
  await series("floor: bare GTK + WebKitGTK", floor, [join(root, "dist"), "--automation"]),
  await series("Velmora shell", shell, ["--automation"]),
];
console.log(`desktop start-up and memory (median of ${runs} runs, Xvfb)`);
console.log("program                              first paint (ms)   resident memory (MiB)   processes");
for (const row of rows) {
  console.log(
    `${row.label.padEnd(36)} ${String(Math.round(row.paint)).padStart(16)}   ${(row.memory / 1024)
      .toFixed(1)
      .padStart(21)}   ${String(row.processes).padStart(9)}`,
  );
}
