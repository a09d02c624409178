// Start-up and idle memory of the desktop shell beside the floor (a bare GTK + WebKitGTK
// program showing the same page) and Chromium's app mode on the same page with a sidecar of
// its own. The shell and the floor are started by WebKitGTK's WebDriver, Chromium with its
// debugging port; the first paint is the page's own first-contentful-paint entry, measured
// from the moment the start was asked for. Memory is the proportional set size (PSS) of every
// process of the run, so that pages shared between processes are counted once.
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { serveDist } from "../../e2e/serve.mjs";

const root = resolve(import.meta.dirname, "../..");
const build = resolve(root, process.env.BUILD ?? "build");
const runs = Number(process.env.BENCH_RUNS ?? 5);
const settleMs = Number(process.env.BENCH_SETTLE_MS ?? 5000);
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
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

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

/**
 * The processes of one run: those started with its HOME, and every descendant of `roots`
 * (Chromium's helpers do not keep the environment). The driver is not ours.
 */
function processesWith(marker, roots = []) {
  const found = [];
  const descends = (pid) => {
    for (let at = pid, depth = 0; at > 1 && depth < 64; at = parentOf(at), depth++) {
      if (roots.includes(at)) return true;
    }
    return false;
  };
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const environ = readFileSync(`/proc/${name}/environ`, "latin1");
      if (!environ.split("\0").includes(marker) && !descends(Number(name))) continue;
      const exe = readlinkSync(`/proc/${name}/exe`);
      if (exe.endsWith("/WebKitWebDriver")) continue;
      const rollup = readFileSync(`/proc/${name}/smaps_rollup`, "latin1");
      const pss = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      found.push({ pid: Number(name), exe, pss });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function endProcesses(marker, roots = []) {
  for (const p of processesWith(marker, roots)) {
    try {
      process.kill(p.pid, "SIGTERM");
    } catch {
      // ended already
    }
  }
  return until(() => processesWith(marker, roots).length === 0, 15000).catch(() => {
    for (const p of processesWith(marker, roots)) process.kill(p.pid, "SIGKILL");
  });
}

function environment(home) {
  return {
    ...process.env,
    HOME: join(home, "home"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    VELMORA_TEST_AUTOMATION: "1",
    NO_COLOR: "1",
  };
}

const paintScript = `const entry = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  return entry ? performance.timeOrigin + entry.startTime : null;`;
const layoutScript = `return document.getElementById("main-layout") !== null &&
  document.querySelector('[aria-label="Status bar"]')?.textContent.includes("Connected") === true;`;

/** One start of a WebKitGTK program under WebDriver: first paint, then PSS once settled. */
async function measureWebKit(binary, args, { layout }) {
  const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  const env = environment(home);
  if (layout) {
    // A usual start finds its database; only the first one waits for the migration.
    const migrated = await startSidecar(env);
    migrated.child.kill("SIGTERM");
    await new Promise((done) => migrated.child.once("exit", done));
  }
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
  const run = (id, script) => call("POST", `/session/${id}/execute/sync`, { script, args: [] });
  try {
    await until(() => call("GET", "/status"));
    const started = Date.now();
    const session = await call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    const id = session.sessionId;
    const ours = await until(async () => {
      for (const handle of await call("GET", `/session/${id}/window/handles`)) {
        await call("POST", `/session/${id}/window`, { handle });
        if ((await call("GET", `/session/${id}/url`)) === "velmora-app://localhost/") return handle;
      }
      return false;
    });
    const painted = await until(() => run(id, paintScript));
    // The driver's own blank window has a web process that no user has: close it.
    for (const handle of await call("GET", `/session/${id}/window/handles`)) {
      if (handle === ours) continue;
      await call("POST", `/session/${id}/window`, { handle });
      await call("DELETE", `/session/${id}/window`);
    }
    await call("POST", `/session/${id}/window`, { handle: ours });
    if (layout) await until(() => run(id, layoutScript));
    await sleep(settleMs);
    const processes = processesWith(`HOME=${env.HOME}`);
    await call("DELETE", `/session/${id}`).catch(() => {});
    await endProcesses(`HOME=${env.HOME}`);
    return { paint: painted - started, processes };
  } finally {
    driver.kill("SIGTERM");
    await sleep(300);
    rmSync(home, { recursive: true, force: true });
  }
}

/** The real sidecar beside Chromium, as the shell would start it. */
async function startSidecar(env) {
  const port = await freePort();
  const password = randomUUID();
  const child = spawn(
    join(build, "bin/velmora-cli"),
    ["--print-logs", "--log-level", "WARN", "serve", "--hostname", "127.0.0.1", "--port", String(port)],
    {
      env: { ...env, VELMORA_SERVER_USERNAME: "velmora", VELMORA_SERVER_PASSWORD: password },
      stdio: "ignore",
    },
  );
  const auth = `Basic ${Buffer.from(`velmora:${password}`).toString("base64")}`;
  const url = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(`${url}/global/health`, { headers: { Authorization: auth } })).ok);
  return { child, config: { serverURL: url, username: "velmora", password, platform: "desktop-command" } };
}

/** One start of Chromium's app mode on the page served over HTTP, with a sidecar of its own. */
async function measureChromium(pageUrl) {
  const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  const env = environment(home);
  const sidecar = await startSidecar(env);
  const port = await freePort();
  const connection = encodeURIComponent(JSON.stringify(sidecar.config));
  let browser;
  let child;
  try {
    const started = Date.now();
    child = spawn(
      chromiumPath,
      [
        `--app=${pageUrl}/#bench=${connection}`,
        `--user-data-dir=${join(home, "chromium")}`,
        `--remote-debugging-port=${port}`,
        "--no-first-run",
        "--no-default-browser-check",
        "--password-store=basic",
        "--no-sandbox",
      ],
      { env, stdio: "ignore" },
    );
    child.on("error", () => {});
    browser = await until(() => chromium.connectOverCDP(`http://127.0.0.1:${port}`));
    const page = await until(() =>
      browser
        .contexts()
        .flatMap((context) => context.pages())
        .find((p) => p.url().startsWith(pageUrl)),
    );
    const evaluate = (script) => page.evaluate(`(() => { ${script} })()`);
    const painted = await until(() => evaluate(paintScript));
    await until(() => evaluate(layoutScript));
    await sleep(settleMs);
    const processes = processesWith(`HOME=${env.HOME}`, [child.pid]);
    return { paint: painted - started, processes };
  } finally {
    await browser?.close().catch(() => {});
    await endProcesses(`HOME=${env.HOME}`, child ? [child.pid] : []);
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (kib) => kib / 1024;

async function series(label, measureOnce) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await measureOnce());
  const pss = (result, test = () => true) => result.processes.filter(test).reduce((sum, p) => sum + p.pss, 0);
  return {
    label,
    paint: median(results.map((r) => r.paint)),
    pss: median(results.map((r) => pss(r))),
    sidecar: median(results.map((r) => pss(r, (p) => p.exe.endsWith("/velmora-cli")))),
    processes: median(results.map((r) => r.processes.length)),
  };
}

const shell = join(build, "bin/Velmora");
if (!existsSync(shell)) throw new Error(`${shell} is not built`);
const floor = join(build, "tools/bare_webview");

// Chromium is given the connection the shell's bridge would give: the page reads
// window.__VELMORA__ when there is no shell, and this script sets it from the URL's fragment.
const page = await serveDist(join(root, "dist"), {
  headScript: `(() => { const m = /#bench=(.*)$/.exec(location.hash);
    if (m) { window.__VELMORA__ = JSON.parse(decodeURIComponent(m[1])); history.replaceState(null, "", "/"); } })();`,
});
let rows;
try {
  rows = [
    await series("floor: bare GTK + WebKitGTK", () =>
      measureWebKit(floor, [join(root, "dist"), "--automation"], { layout: false }),
    ),
    await series("Velmora shell (with its sidecar)", () =>
      measureWebKit(shell, ["--automation"], { layout: true }),
    ),
    await series("Chromium app mode (with a sidecar)", () => measureChromium(page.url)),
  ];
} finally {
  await page.close();
}

const [floorRow, shellRow, chromiumRow] = rows;
console.log(
  `desktop start-up and idle memory (median of ${runs} runs, Xvfb, ${settleMs} ms after the page settled)`,
);
console.log(
  "program                               first paint (ms)   PSS, all processes (MiB)   of it sidecar   processes",
);
for (const row of rows) {
  console.log(
    `${row.label.padEnd(37)} ${String(Math.round(row.paint)).padStart(16)}   ${mib(row.pss)
      .toFixed(1)
      .padStart(24)}   ${mib(row.sidecar).toFixed(1).padStart(13)}   ${String(row.processes).padStart(9)}`,
  );
}
console.log(
  `shell PSS / Chromium app mode PSS: ${(shellRow.pss / chromiumRow.pss).toFixed(2)} (goal: at most 0.70)`,
);
console.log(
  `shell first paint / floor first paint: ${(shellRow.paint / floorRow.paint).toFixed(2)} (goal: at most 1.15)`,
);
