// The program at rest: the CPU that all processes of the desktop shell (with its sidecar) use
// over 10 s after 30 s without input, under the setup wizard, on the main screen, with the
// settings open and after a reply has ended, beside Chromium's app mode going through the same
// screens with a sidecar of its own, and the PSS of both at rest on the main screen. The page
// is driven by scripts only, which are no input; replies come from a fake provider.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { compile } from "../../e2e/compile.mjs";
import { serveDist } from "../../e2e/serve.mjs";
import {
  build,
  coreShare,
  endProcesses,
  environment,
  freePort,
  processesWith,
  sleep,
  startSidecar,
  startWebDriver,
  until,
  useFakeProvider,
} from "./common.mjs";

const root = resolve(import.meta.dirname, "../..");
const runs = Number(process.env.BENCH_RUNS ?? 3);
const quietMs = Number(process.env.BENCH_QUIET_MS ?? 31_000);
const windowMs = Number(process.env.BENCH_WINDOW_MS ?? 10_000);
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const CPU_GOAL = 0.02;
const PSS_GOAL = 0.5;

const buttonScript = (text) =>
  `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
const SCREENS = [
  {
    name: "setup wizard",
    ready: `return ${buttonScript("Später")} !== undefined;`,
  },
  {
    name: "main screen",
    act: `${buttonScript("Später")}.click();`,
    ready: `return document.getElementById("main-layout") !== null && document.querySelector("[role=dialog]") === null &&
      document.querySelector('[aria-label="Status bar"]')?.textContent.includes("Connected") === true;`,
  },
  {
    name: "settings open",
    act: `window.dispatchEvent(new CustomEvent("settings.open"));`,
    ready: `return document.querySelector('[aria-label="Settings navigation"]') !== null;`,
  },
  {
    name: "after a reply",
    act: `document.querySelector('[aria-label="Close settings"]').click();
      window.dispatchEvent(new CustomEvent("menu-trigger", { detail: "session.new" }));`,
    ready: `const input = document.querySelector("[data-component=prompt-input]");
      const send = document.querySelector('button[title="Send (Enter)"]');
      if (!input || !document.querySelector('select[title="Select model"]:not([disabled])')?.value) return false;
      if (!window.__asked) {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(input, "Say something.");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        if (!send || send.disabled) return false;
        send.click();
        window.__asked = true;
        return false;
      }
      return document.querySelector("[data-component=streaming-row]") === null &&
        document.querySelector("[data-component=message-row][data-role=assistant]")?.textContent.includes("That was all.") === true;`,
  },
];

const reply = "## Done\n\nThe change is in, with `a test` and [notes](https://example.com).\n\nThat was all.";

/** Goes through the screens; at rest on each, the share of a core the run's processes used. */
async function restingScreens(evaluate, find) {
  const shares = {};
  let pss = 0;
  for (const screen of SCREENS) {
    if (screen.act) await evaluate(screen.act);
    await until(() => evaluate(screen.ready), 120_000);
    await sleep(quietMs);
    shares[screen.name] = await coreShare(find, windowMs);
    if (screen.name === "main screen") pss = find().reduce((sum, p) => sum + p.pss, 0);
  }
  return { shares, pss };
}

async function measureShell(provider) {
  const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  const env = environment(home);
  const marker = `HOME=${env.HOME}`;
  // The shell's sidecar finds its database migrated and the provider set.
  const configured = await startSidecar(env);
  await useFakeProvider(configured.config, provider);
  configured.child.kill("SIGTERM");
  await new Promise((done) => configured.child.once("exit", done));
  const driver = await startWebDriver(env);
  try {
    const session = await driver.call("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: join(build, "bin/Velmora"), args: ["--automation"] },
        },
      },
    });
    const id = session.sessionId;
    await driver.keepOnly(id, await driver.pageWindow(id));
    return await restingScreens(
      (script) => driver.run(id, script),
      () => processesWith(marker),
    );
  } finally {
    await endProcesses(marker);
    await driver.dispose();
    rmSync(home, { recursive: true, force: true });
  }
}

async function measureChromium(pageUrl, provider) {
  const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  const env = environment(home);
  const marker = `HOME=${env.HOME}`;
  const sidecar = await startSidecar(env);
  await useFakeProvider(sidecar.config, provider);
  const port = await freePort();
  const connection = encodeURIComponent(JSON.stringify(sidecar.config));
  let browser;
  const child = spawn(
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
  try {
    browser = await until(() => chromium.connectOverCDP(`http://127.0.0.1:${port}`));
    const page = await until(() =>
      browser
        .contexts()
        .flatMap((context) => context.pages())
        .find((p) => p.url().startsWith(pageUrl)),
    );
    return await restingScreens(
      (script) => page.evaluate(`(() => { ${script} })()`),
      () => processesWith(marker, [child.pid]),
    );
  } finally {
    await browser?.close().catch(() => {});
    await endProcesses(marker, [child.pid]);
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percent = (share) => `${(share * 100).toFixed(1)} %`;

compile();
const { FakeProvider } = await import("../../e2e/.output/support/fakeProvider.js");
const provider = await FakeProvider.start();
provider.setFallback({ pieces: [reply.slice(0, 30), reply.slice(30)], gapMs: 50 });
const page = await serveDist(join(root, "dist"), {
  headScript: `(() => { const m = /#bench=(.*)$/.exec(location.hash);
    if (m) { window.__VELMORA__ = JSON.parse(decodeURIComponent(m[1])); history.replaceState(null, "", "/"); } })();`,
});
const results = { shell: [], chromium: [] };
try {
  for (let i = 0; i < runs; i++) {
    results.shell.push(await measureShell(provider));
    results.chromium.push(await measureChromium(page.url, provider));
  }
} finally {
  await page.close();
  await provider.close();
}

console.log(
  `desktop at rest (median of ${runs} runs, Xvfb): share of one core used by all processes over ` +
    `${windowMs / 1000} s, ${quietMs / 1000} s after the last input`,
);
console.log("screen                 Velmora shell (with its sidecar)   Chromium app mode (with a sidecar)");
for (const { name } of SCREENS) {
  const shell = median(results.shell.map((r) => r.shares[name].total));
  const reference = median(results.chromium.map((r) => r.shares[name].total));
  const verdict = shell <= CPU_GOAL ? "within goal" : "OVER GOAL";
  console.log(
    `${name.padEnd(22)} ${`${percent(shell)} (${verdict})`.padStart(32)}   ${percent(reference).padStart(34)}`,
  );
}
console.log(`goal: the shell at most ${percent(CPU_GOAL)} of one core on every screen`);
const programs = (shares) =>
  Object.entries(shares.programs)
    .sort((a, b) => b[1] - a[1])
    .map(([program, share]) => `${program} ${percent(share)}`)
    .join(", ");
console.log("by program, first run of the shell:");
for (const { name } of SCREENS)
  console.log(`  ${name.padEnd(20)} ${programs(results.shell[0].shares[name])}`);
const shellPss = median(results.shell.map((r) => r.pss));
const chromiumPss = median(results.chromium.map((r) => r.pss));
console.log(
  `PSS at rest on the main screen: shell ${(shellPss / 1024).toFixed(1)} MiB, Chromium app mode ` +
    `${(chromiumPss / 1024).toFixed(1)} MiB, ratio ${(shellPss / chromiumPss).toFixed(2)} (goal: at most ${PSS_GOAL})`,
);
