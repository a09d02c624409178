// The longest main-thread task while a large list opens in the built interface in Chromium,
// against the real sidecar: the explorer on a folder of 2,000 and of 20,000 files, the knowledge
// panel with 500 and 5,000 entries, and the git panel's changes in a real repository with 500
// and 5,000 modified files. Each from a freshly loaded page, traced from the click that opens
// the list until the frame that shows it.
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { compile } from "../../e2e/compile.mjs";
import { serveDist } from "../../e2e/serve.mjs";

const root = resolve(import.meta.dirname, "../..");
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const GOAL_MS = 100;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

compile();
const { Sidecar, sidecarCall } = await import("../../e2e/.output/support/sidecar.js");
const { Workspace } = await import("../../e2e/.output/support/workspace.js");
const { openBrowser, openPage, serverConfig } = await import("../../e2e/.output/support/browser.js");

/** The longest task of the page's main thread (the one the marks were made on) between the marks. */
function longestTask(events) {
  const stamps = events.filter(
    (event) => event.name === "TimeStamp" && event.args?.data?.message?.startsWith("bench-"),
  );
  const at = (name) => stamps.find((event) => event.args.data.message === name);
  const { pid, tid, ts: from } = at("bench-open");
  const to = at("bench-shown").ts;
  const tasks = events.filter(
    (event) =>
      event.pid === pid &&
      event.tid === tid &&
      event.ph === "X" &&
      event.name === "RunTask" &&
      event.ts + (event.dur ?? 0) >= from &&
      event.ts < to,
  );
  return Math.max(0, ...tasks.map((event) => (event.dur ?? 0) / 1000));
}

/** Traces `open` until `shown` has resolved and a frame was drawn; the longest task in ms. */
async function traced(page, open, shown) {
  const cdp = await page.context().newCDPSession(page);
  const trace = [];
  cdp.on("Tracing.dataCollected", ({ value }) => trace.push(...value));
  const done = new Promise((finish) => cdp.once("Tracing.tracingComplete", finish));
  await cdp.send("Tracing.start", {
    categories: "toplevel,devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReportEvents",
  });
  const mark = (name) => page.evaluate((label) => console.timeStamp(label), name);
  await mark("bench-open");
  await open();
  await shown();
  await page.evaluate(() => new Promise((finish) => requestAnimationFrame(() => setTimeout(finish))));
  await mark("bench-shown");
  await cdp.send("Tracing.end");
  await done;
  await cdp.detach();
  return longestTask(trace);
}

async function freshPage(page) {
  await page.reload();
  await page.locator("#main-layout").waitFor();
}

const pick = (page, folder) =>
  page.evaluate((path) => window.__standIn.answer("plugin:dialog|open", path), folder);

/** A folder of `count` files of different sizes, in an order the sort has to change. */
function filesFolder(count) {
  const files = {};
  for (let index = 0; index < count; index++) {
    files[`source-${String((index * 7919) % count).padStart(6, "0")}.ts`] = "x".repeat(index % 97);
  }
  return new Workspace(files);
}

/** A repository of `count` committed files, every one of them changed since. */
function changedRepository(count) {
  const files = {};
  for (let index = 0; index < count; index++) files[`src/part-${index}.ts`] = `export const v = ${index};\n`;
  const repo = new Workspace(files);
  repo.commitAll("First commit");
  for (let index = 0; index < count; index++)
    repo.write(`src/part-${index}.ts`, `export const v = -${index};\n`);
  return repo;
}

const TYPES = ["decision", "preference", "todo", "error"];

/** Stores entries up to `count`, each a sentence of its own. */
async function rememberUpTo(sidecar, from, count) {
  for (let index = from; index < count; index++) {
    await sidecarCall(sidecar, "POST", "/knowledge/remember", {
      text: `Entry ${index}: the build keeps its caches under .cache and the tests run pinned to spare cores.`,
      type: TYPES[index % TYPES.length],
    });
  }
}

const CASES = [
  {
    list: "explorer",
    sizes: [2_000, 20_000],
    unit: "files",
    prepare: async (count) => filesFolder(count),
    run: async (page, folder) => {
      await freshPage(page);
      await pick(page, folder.root);
      await page.getByRole("tab", { name: "Files" }).click();
      const open = page.getByRole("button", { name: "Open folder" });
      await open.waitFor();
      return traced(
        page,
        () => open.click(),
        () => page.getByRole("list", { name: "Folder tree" }).getByRole("button").first().waitFor(),
      );
    },
  },
  {
    list: "knowledge",
    sizes: [500, 5_000],
    unit: "entries",
    prepare: async (count, sidecar, previous) => {
      await rememberUpTo(sidecar, previous, count);
      return null;
    },
    run: async (page, _, count) => {
      await freshPage(page);
      return traced(
        page,
        () => page.getByRole("tab", { name: "Neural" }).click(),
        () => page.getByText(`${count} Einträge`).waitFor(),
      );
    },
  },
  {
    list: "git changes",
    sizes: [500, 5_000],
    unit: "changed files",
    prepare: async (count) => changedRepository(count),
    run: async (page, repo, count) => {
      await freshPage(page);
      await pick(page, repo.root);
      await page.getByRole("tab", { name: "Git" }).click();
      await page.getByRole("button", { name: "Open directory" }).click();
      await page.getByRole("button", { name: "Switch" }).waitFor();
      const panel = page.locator('[data-panel="Git"]');
      return traced(
        page,
        () => panel.getByRole("button", { name: "Git", exact: true }).click(),
        () => panel.getByText(`Modified (${count})`).waitFor(),
      );
    },
  },
];

const server = await serveDist(join(root, "dist"));
const sidecar = await Sidecar.start();
const browser = await openBrowser();
try {
  const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  console.log(
    `lists: longest main-thread task while a list opens, median of ${RUNS}, each from a freshly loaded page, ` +
      `in Chromium against the real sidecar; load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`,
  );
  for (const shape of CASES) {
    let previous = 0;
    for (const count of shape.sizes) {
      const fixture = await shape.prepare(count, sidecar, previous);
      previous = count;
      try {
        const runs = [];
        for (let run = 0; run < RUNS; run++) runs.push(await shape.run(page, fixture, count));
        const figure = median(runs);
        console.log(
          `  ${shape.list.padEnd(11)} ${count.toLocaleString("en").padStart(6)} ${shape.unit.padEnd(13)} ` +
            `${figure.toFixed(1).padStart(7)} ms (goal <= ${GOAL_MS} ms, ${figure <= GOAL_MS ? "within goal" : "OVER GOAL"}) ` +
            `(runs: ${runs.map((value) => value.toFixed(1)).join(", ")})`,
        );
      } finally {
        fixture?.dispose();
      }
    }
  }
  console.log("  (wall times: a busy machine that keeps the page's thread waiting adds to them)");
} finally {
  await browser.dispose();
  await sidecar.dispose();
  await server.close();
}
