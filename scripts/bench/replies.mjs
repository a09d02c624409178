// Memory of the desktop shell over a long conversation: 500 prompts typed into one session of
// the real shell (driven by WebKitGTK's WebDriver), each answered by a reply streamed from a
// fake OpenAI-compatible provider through the shell's own sidecar. Prints the PSS of every
// process of the shell before the first prompt, along the way, after the last reply and after
// switching to an empty session; then, over BENCH_RUNS runs (3), the median growth from reply
// 10 to the last and the median left over after the switch, beside their goals. Beside PSS it
// counts private dirty memory, which other programs on the machine do not move: PSS of the
// libraries, and even which of their clean pages are private, change as others map them.
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { basename, join } from "node:path";
import { compile } from "../../e2e/compile.mjs";
import {
  build,
  endProcesses,
  environment,
  processesWith,
  sleep,
  startSidecar,
  startWebDriver,
  until,
  useFakeProvider,
} from "./common.mjs";

const REPLIES = Number(process.env.BENCH_REPLIES ?? 500);
const PIECES = 40;
const GAP_MS = Number(process.env.BENCH_GAP_MS ?? 2);
const settleMs = Number(process.env.BENCH_SETTLE_MS ?? 5000);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const GOAL = 0.15;
const LEFT_GOAL = 0.05;
/** The reply whose memory the growth is counted from: the renderer and highlighter are in. */
const BASE_REPLY = 10;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

/** A reply of about 0.7 kB with the usual blocks; its text differs from reply to reply. */
function reply(index) {
  return [
    `## Change ${index}`,
    `The **${index}th** answer names \`step${index}()\` and the [notes](https://example.com/${index}); ` +
      "it weighs two ways to do the work, the files each touches and the tests that prove it, and says " +
      "what could go wrong: a race between requests, a stale cache, an error swallowed instead of shown.",
    "```ts\n" +
      `export function step${index}(input: string[]): number {\n` +
      `  const kept = input.filter((entry) => entry.trim() !== "");\n` +
      `  return new Set(kept.map((entry) => entry.toLowerCase())).size + ${index};\n` +
      "}\n```",
    `- first point of ${index}\n- second point of ${index}\n- third point`,
    "Once it is in, the change is checked end to end: the old behaviour is kept where callers rely " +
      "on it, the new one is covered by a test that failed before, and the notes say what moved.",
    `That is all for change ${index}; the next one builds on it.`,
  ].join("\n\n");
}

function split(text, count) {
  const at = (index) => Math.round((index * text.length) / count);
  return Array.from({ length: count }, (_, index) => text.slice(at(index), at(index + 1)));
}

const mib = (kib) => kib / 1024;
const total = (processes, key = "pss") => processes.reduce((sum, p) => sum + p[key], 0);

/** PSS and private dirty memory of the run's processes by program, in KiB. */
function byProgram(processes) {
  const by = new Map();
  for (const p of processes) {
    const sum = by.get(basename(p.exe)) ?? { pss: 0, dirty: 0 };
    by.set(basename(p.exe), { pss: sum.pss + p.pss, dirty: sum.dirty + p.dirty });
  }
  return by;
}

/** PSS of the run's processes by program, in MiB. */
function breakdown(processes) {
  return [...byProgram(processes)]
    .sort((a, b) => b[1].pss - a[1].pss)
    .map(([name, { pss }]) => `${name} ${mib(pss).toFixed(1)}`)
    .join(", ");
}

/** Each program's PSS and private dirty memory before and after, the largest first. */
function growthByProgram(before, after) {
  const first = byProgram(before);
  const last = byProgram(after);
  const percent = (from, to) => `${to >= from ? "+" : ""}${((to / from - 1) * 100).toFixed(1)} %`;
  return [...last]
    .sort((a, b) => b[1].pss - a[1].pss)
    .map(([name, now]) => {
      const then = first.get(name) ?? { pss: 0, dirty: 0 };
      return (
        `${name} ${mib(then.pss).toFixed(1)} → ${mib(now.pss).toFixed(1)} MiB (${percent(then.pss, now.pss)}), ` +
        `private dirty ${mib(then.dirty).toFixed(1)} → ${mib(now.dirty).toFixed(1)} (${percent(then.dirty, now.dirty)})`
      );
    });
}

const layoutScript = `return document.getElementById("main-layout") !== null &&
  document.querySelector('[aria-label="Status bar"]')?.textContent.includes("Connected") === true;`;
const emptyScript = `return document.querySelector("[data-component=thread-pane]")?.textContent.includes("Sende eine Nachricht, um loszulegen.") === true;`;
const newSessionScript = `window.dispatchEvent(new CustomEvent("menu-trigger", { detail: "session.new" }));`;
const readyScript = `return document.querySelector("[data-component=thread-pane]") !== null &&
  document.querySelector('select[title="Select model"]:not([disabled])')?.value || null;`;
// The reply is in once the stored reply, shown last, replaced the streaming row.
const repliedScript = `const rows = document.querySelectorAll("[data-component=message-row][data-role=assistant]");
  return document.querySelector("[data-component=streaming-row]") === null &&
    rows[rows.length - 1]?.textContent.includes(arguments[0]) === true &&
    document.querySelector("[data-component=prompt-input]:not([disabled])") !== null;`;
const fillScript = `const input = document.querySelector("[data-component=prompt-input]");
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value").set.call(input, arguments[0]);
  input.dispatchEvent(new Event("input", { bubbles: true }));`;
compile();
const { FakeProvider } = await import("../../e2e/.output/support/fakeProvider.js");

/** One run in a home of its own: prints its figures and answers the two it is judged by. */
async function runOnce() {
  const provider = await FakeProvider.start();
  const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  const env = environment(home);
  const marker = `HOME=${env.HOME}`;
  let driver;
  try {
    // The shell's sidecar finds its database migrated and the provider set, as on a usual start.
    const configured = await startSidecar(env);
    await useFakeProvider(configured.config, provider);
    configured.child.kill("SIGTERM");
    await new Promise((done) => configured.child.once("exit", done));

    driver = await startWebDriver(env);
    const { call, run } = driver;
    const session = await call("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: join(build, "bin/Velmora"), args: ["--automation"] },
        },
      },
    });
    const id = session.sessionId;
    const find = (using, value) => call("POST", `/session/${id}/element`, { using, value });
    await driver.keepOnly(id, await driver.pageWindow(id));
    await until(() => run(id, layoutScript));
    // A first start offers the set-up; this user sets it up later.
    const later = await until(
      async () => (await find("xpath", "//button[normalize-space()='Später']"))?.[ELEMENT],
    );
    await call("POST", `/session/${id}/element/${later}/click`, {});
    await until(() => run(id, "return document.querySelector('[role=dialog]') === null"));
    await run(id, newSessionScript);
    const model = await until(() => run(id, readyScript));
    const input = (await find("css selector", "[data-component=prompt-input]"))?.[ELEMENT];
    if (!input) throw new Error("no prompt input");

    await sleep(settleMs);
    const before = processesWith(marker);
    const started = Date.now();
    const along = [];
    let base = { pss: 0, dirty: 0, programs: "" };
    for (let index = 1; index <= REPLIES; index++) {
      const text = reply(index);
      provider.script({ pieces: split(text, PIECES), gapMs: GAP_MS });
      // The text is put in as a paste would; typing it key by key takes the driver seconds.
      await run(id, fillScript, [`Prompt ${index}: explain the next change.`]);
      await call("POST", `/session/${id}/element/${input}/value`, { text: ENTER });
      await until(() => run(id, repliedScript, [`That is all for change ${index};`]), 120_000);
      // The first reply loads the markdown renderer and its highlighter: a cost paid once.
      if (index === BASE_REPLY) {
        await sleep(settleMs);
        const now = processesWith(marker);
        base = { pss: total(now), dirty: total(now, "dirty"), programs: breakdown(now) };
      }
      if (index === 1 || (index % 100 === 0 && index < REPLIES)) {
        const now = processesWith(marker);
        along.push({ index, pss: total(now), dirty: total(now, "dirty"), programs: breakdown(now) });
      }
    }
    const elapsed = (Date.now() - started) / 1000;
    await sleep(settleMs);
    const after = processesWith(marker);
    const completions = provider.completions.length;
    // Leaving the long session for an empty one gives back what its messages held.
    await run(id, newSessionScript);
    await until(() => run(id, emptyScript));
    await sleep(settleMs);
    const left = processesWith(marker);
    await call("DELETE", `/session/${id}`).catch(() => {});
    await endProcesses(marker);

    const growth = total(after) / total(before) - 1;
    const dirtyGrowth = total(after, "dirty") / total(before, "dirty") - 1;
    console.log(
      `desktop memory over ${REPLIES} streamed replies in one session (real shell and its sidecar under Xvfb, ` +
        `model ${model}, replies of about ${(reply(1).length / 1024).toFixed(1)} kB in ${PIECES} pieces ${GAP_MS} ms apart, ` +
        `${completions} completions in ${elapsed.toFixed(0)} s; PSS ${settleMs} ms after the page settled)`,
    );
    console.log(
      `  PSS before the first prompt: ${mib(total(before)).toFixed(1)} MiB (${breakdown(before)}; private dirty ${mib(total(before, "dirty")).toFixed(1)})`,
    );
    for (const point of along) {
      console.log(
        `  after ${point.index} ${point.index === 1 ? "reply" : "replies"}: ${mib(point.pss).toFixed(1)} MiB (${point.programs}; private dirty ${mib(point.dirty).toFixed(1)})`,
      );
    }
    console.log(
      `  PSS after the last reply:    ${mib(total(after)).toFixed(1)} MiB (${breakdown(after)}; private dirty ${mib(total(after, "dirty")).toFixed(1)})`,
    );
    console.log(
      `  PSS growth from before the first prompt over ${REPLIES} replies: ${(growth * 100).toFixed(1)} %; ` +
        `private dirty memory ${(dirtyGrowth * 100).toFixed(1)} %`,
    );
    console.log("  by program, before the first prompt → after the last reply:");
    for (const line of growthByProgram(before, after)) console.log(`    ${line}`);
    console.log(
      `  PSS after reply ${BASE_REPLY}: ${mib(base.pss).toFixed(1)} MiB (${base.programs}; private dirty ${mib(base.dirty).toFixed(1)})`,
    );
    console.log(
      `  PSS after switching to an empty session: ${mib(total(left)).toFixed(1)} MiB (${breakdown(left)}; ` +
        `private dirty ${mib(total(left, "dirty")).toFixed(1)})`,
    );
    console.log(`  machine load (1-minute average) at the end: ${loadavg()[0].toFixed(1)}`);
    return {
      growth: total(after) / base.pss - 1,
      left: total(left) / base.pss - 1,
      dirtyGrowth: total(after, "dirty") / base.dirty - 1,
      dirtyLeft: total(left, "dirty") / base.dirty - 1,
    };
  } finally {
    await endProcesses(marker);
    await driver?.dispose();
    await provider.close();
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percent = (value) => `${value >= 0 ? "+" : ""}${(value * 100).toFixed(1)} %`;
const loadBefore = loadavg()[0];
const runs = [];
for (let index = 0; index < RUNS; index++) runs.push(await runOnce());
const figure = (key) => {
  const values = runs.map((figures) => figures[key]);
  return { median: median(values), runs: values.map(percent).join(", ") };
};
const growth = figure("growth");
const left = figure("left");
const dirtyOf = (key) => `private dirty memory ${percent(figure(key).median)} (runs ${figure(key).runs})`;
console.log(
  `PSS growth from reply ${BASE_REPLY} to ${REPLIES}, median of ${RUNS}: ${percent(growth.median)} ` +
    `(goal: under ${GOAL * 100} %, ${growth.median < GOAL ? "within goal" : "OVER GOAL"}; runs ${growth.runs}; ${dirtyOf("dirtyGrowth")})`,
);
console.log(
  `PSS after switching to an empty session against reply ${BASE_REPLY}, median of ${RUNS}: ${percent(left.median)} ` +
    `(goal: within ${LEFT_GOAL * 100} %, ${left.median <= LEFT_GOAL ? "within goal" : "OVER GOAL"}; runs ${left.runs}; ${dirtyOf("dirtyLeft")})`,
);
console.log(
  `machine load (1-minute average): ${loadBefore.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end`,
);
