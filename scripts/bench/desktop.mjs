// Start-up and idle memory of the desktop shell beside the floor (a bare GTK + WebKitGTK
// program showing the same page on the same main screen, connected to a sidecar that is not
// counted) and Chromium's app mode on the same page with a sidecar of its own, started in turns. The shell and the floor are started by WebKitGTK's WebDriver,
// Chromium with its debugging port; the first paint is the page's own first-contentful-paint entry, measured
// from the moment the start was asked for. Memory is the proportional set size (PSS) of every
// process of the run, so that pages shared between processes are counted once.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { serveDist } from "../../e2e/serve.mjs";
import {
  build,
  endProcesses,
  environment,
  freePort,
  memoryKinds,
  processesWith,
  sleep,
  startSidecar,
  startWebDriver,
  until,
} from "./common.mjs";

const root = resolve(import.meta.dirname, "../..");
const runs = Number(process.env.BENCH_RUNS ?? 5);
const settleMs = Number(process.env.BENCH_SETTLE_MS ?? 5000);
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

const paintScript = `const entry = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  return entry ? performance.timeOrigin + entry.startTime : null;`;
const layoutScript = `return document.getElementById("main-layout") !== null &&
  document.querySelector('[aria-label="Status bar"]')?.textContent.includes("Connected") === true;`;

/**
 * One start of a WebKitGTK program under WebDriver: first paint, then PSS once the page shows
 * the main screen and settled. `ownSidecar`: the program starts its sidecar itself (the shell);
 * otherwise (the floor) the page is given the connection of one started here in a home of its
 * own, whose processes are not counted.
 */
async function measureWebKit(binary, args, { ownSidecar }) {
  const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  const env = environment(home);
  let served = null;
  if (ownSidecar) {
    // A usual start finds its database; only the first one waits for the migration.
    const migrated = await startSidecar(env);
    migrated.child.kill("SIGTERM");
    await new Promise((done) => migrated.child.once("exit", done));
  } else {
    served = { env: environment(join(home, "served")) };
    served.sidecar = await startSidecar(served.env);
    args = [...args, "--connection", JSON.stringify(served.sidecar.config)];
  }
  const driver = await startWebDriver(env);
  const { call, run } = driver;
  try {
    const started = Date.now();
    const session = await call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    const id = session.sessionId;
    const ours = await driver.pageWindow(id);
    const painted = await until(() => run(id, paintScript));
    await driver.keepOnly(id, ours);
    await until(() => run(id, layoutScript));
    await sleep(settleMs);
    const processes = processesWith(`HOME=${env.HOME}`).map((p) => ({ ...p, kinds: memoryKinds(p.pid) }));
    await call("DELETE", `/session/${id}`).catch(() => {});
    await endProcesses(`HOME=${env.HOME}`);
    return { paint: painted - started, processes };
  } finally {
    if (served) {
      served.sidecar.child.kill("SIGTERM");
      await endProcesses(`HOME=${served.env.HOME}`);
    }
    await driver.dispose();
    rmSync(home, { recursive: true, force: true });
  }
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

/**
 * The programs' starts taken in turns, so that a change of load on the machine (and of what
 * other programs share the libraries, which moves PSS) falls on each of them alike.
 */
async function series(programs) {
  const results = programs.map(() => []);
  for (let i = 0; i < runs; i++) {
    for (const [index, { measureOnce }] of programs.entries()) results[index].push(await measureOnce());
  }
  return programs.map(({ label }, index) => summary(label, results[index]));
}

function summary(label, results) {
  const sum = (result, value, test = () => true) =>
    result.processes.filter(test).reduce((total, p) => total + value(p), 0);
  const pss = (p) => p.pss;
  return {
    label,
    paint: median(results.map((r) => r.paint)),
    pss: median(results.map((r) => sum(r, pss))),
    anonymous: median(results.map((r) => sum(r, (p) => p.kinds?.anonymous ?? 0))),
    sidecar: median(results.map((r) => sum(r, pss, (p) => p.exe.endsWith("/velmora-cli")))),
    processes: median(results.map((r) => r.processes.length)),
    programs: byProgram(results),
  };
}

/** Each program's PSS and its kinds of memory, medians over the runs, the largest first. */
function byProgram(results) {
  const names = [...new Set(results.flatMap((r) => r.processes.map((p) => basename(p.exe))))];
  const sum = (result, name, value) =>
    result.processes.filter((p) => basename(p.exe) === name).reduce((total, p) => total + value(p), 0);
  return names
    .map((name) => {
      const of = (value) => median(results.map((r) => sum(r, name, value)));
      return {
        name,
        pss: of((p) => p.pss),
        files: of((p) => p.kinds?.files ?? 0),
        anonymous: of((p) => p.kinds?.anonymous ?? 0),
        shared: of((p) => p.kinds?.shared ?? 0),
      };
    })
    .sort((a, b) => b.pss - a.pss);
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
const loadBefore = loadavg()[0];
let rows;
try {
  rows = await series([
    {
      label: "floor: bare GTK + WebKitGTK",
      measureOnce: () => measureWebKit(floor, [join(root, "dist"), "--automation"], { ownSidecar: false }),
    },
    {
      label: "Velmora shell (with its sidecar)",
      measureOnce: () => measureWebKit(shell, ["--automation"], { ownSidecar: true }),
    },
    { label: "Chromium app mode (with a sidecar)", measureOnce: () => measureChromium(page.url) },
  ]);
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
console.log("PSS by program and kind of memory (MiB; medians over the runs, so the parts need not add up):");
console.log("  program                     PSS     mapped files   anonymous   shared memory");
for (const row of [floorRow, shellRow]) {
  console.log(`  ${row.label}`);
  for (const p of row.programs) {
    console.log(
      `    ${p.name.padEnd(22)} ${mib(p.pss).toFixed(1).padStart(7)}   ${mib(p.files).toFixed(1).padStart(12)}   ${mib(
        p.anonymous,
      )
        .toFixed(1)
        .padStart(9)}   ${mib(p.shared).toFixed(1).padStart(13)}`,
    );
  }
}
console.log(
  `machine load (1-minute average): ${loadBefore.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end`,
);
console.log(
  `shell PSS / floor PSS: ${(shellRow.pss / floorRow.pss).toFixed(2)} (reference 1.27; goal: at most 1.10, ` +
    `${shellRow.pss / floorRow.pss <= 1.1 ? "within goal" : "OVER GOAL"}; anonymous memory alone, ` +
    `which other programs do not move: ${(shellRow.anonymous / floorRow.anonymous).toFixed(2)}, ` +
    `${mib(shellRow.anonymous).toFixed(1)} against ${mib(floorRow.anonymous).toFixed(1)} MiB)`,
);
console.log(
  `shell PSS / Chromium app mode PSS: ${(shellRow.pss / chromiumRow.pss).toFixed(2)} (goal: at most 0.70)`,
);
console.log(
  `shell first paint / floor first paint: ${(shellRow.paint / floorRow.paint).toFixed(2)} (goal: at most 1.15)`,
);
