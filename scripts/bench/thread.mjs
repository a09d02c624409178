// Figures of the thread while a reply streams in (the replies of thread-replies.mjs) from the
// scripted provider through the real sidecar into the built interface in headless Chromium,
// from its trace: the main thread's time per piece, the longest task, and the time from the
// provider's first piece to the first painted character. thread-display.mjs measures the
// frames on a display, in the shell beside Chromium.
import { writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { compile } from "../../e2e/compile.mjs";
import { serveDist } from "../../e2e/serve.mjs";
import { GAP_MS, PIECES, SHAPES, split, watchStreamEnd } from "./thread-replies.mjs";

const root = resolve(import.meta.dirname, "../..");
const RUNS = Number(process.env.BENCH_RUNS ?? 5);

const RENDERING = new Set([
  "FireAnimationFrame",
  "UpdateLayoutTree",
  "Layout",
  "PrePaint",
  "Paint",
  "Layerize",
  "Commit",
]);

/**
 * The trace's events of the page's main thread, and the times of the bench's marks. The marks
 * are made on that thread, so it is the one they name: other renderers' main threads (a spare
 * one, another page's) stay out of the figures.
 */
function mainThread(events) {
  const stamps = events.filter(
    (event) => event.name === "TimeStamp" && event.args?.data?.message?.startsWith("bench-"),
  );
  const marks = Object.fromEntries(stamps.map((event) => [event.args.data.message, event.ts]));
  const { pid, tid } = stamps.find((event) => event.args.data.message === "bench-send");
  const complete = events.filter((event) => event.pid === pid && event.tid === tid && event.ph === "X");
  return { complete, marks };
}

const between = (event, from, to) => event.ts >= from && event.ts < to;

/** Milliseconds covered by the events, overlaps counted once: wall time, and the thread's CPU time. */
function covered(events) {
  const spans = [...events].sort((a, b) => a.ts - b.ts);
  let wall = 0;
  let cpu = 0;
  let reach = -Infinity;
  for (const event of spans) {
    const end = event.ts + (event.dur ?? 0);
    if (end <= reach) continue;
    wall += end - Math.max(event.ts, reach);
    // An event nested in one counted already adds no CPU time of its own.
    if (event.ts >= reach) cpu += event.tdur ?? event.dur ?? 0;
    reach = end;
  }
  return { wall: wall / 1000, cpu: cpu / 1000 };
}

function figures(events) {
  const { complete, marks } = mainThread(events);
  const tasks = complete.filter((event) => event.name === "RunTask");
  const streaming = (event) => between(event, marks["bench-send"], marks["bench-streamed"]);
  const swapping = (event) => between(event, marks["bench-streamed"], marks["bench-swapped"]);
  const longest = (list, key) => Math.max(0, ...list.map((event) => (event[key] ?? 0) / 1000));
  return {
    rendering: covered(complete.filter((event) => RENDERING.has(event.name) && streaming(event))),
    // Timers run the markdown work that is kept out of frames: blocks that finished, parsed
    // and highlighted in tasks of their own.
    timers: covered(complete.filter((event) => event.name === "TimerFire" && streaming(event))),
    busy: covered(tasks.filter(streaming)),
    longestStreaming: longest(tasks.filter(streaming), "dur"),
    longestSwap: longest(tasks.filter(swapping), "dur"),
    longestCpu: Math.max(longest(tasks.filter(streaming), "tdur"), longest(tasks.filter(swapping), "tdur")),
  };
}

compile();
const { Sidecar } = await import("../../e2e/.output/support/sidecar.js");
const { FakeProvider } = await import("../../e2e/.output/support/fakeProvider.js");
const { openBrowser, openPage, serverConfig } = await import("../../e2e/.output/support/browser.js");
const { newSession, promptInput, useFakeProvider, within } =
  await import("../../e2e/.output/support/thread.js");

async function streamOnce(page, provider, run, shape) {
  await page.reload();
  await page.locator("#main-layout").waitFor();
  await newSession(page);
  const text = shape.text(run);
  const pieces = split(text, PIECES);
  provider.script({ pieces, gapMs: GAP_MS });
  await page.evaluate(() => {
    // The first frame drawn after the streaming row holds text.
    new MutationObserver((_, observer) => {
      if (!document.querySelector("[data-component=streaming-row]")?.textContent) return;
      observer.disconnect();
      requestAnimationFrame(() =>
        setTimeout(() => (window.__firstPaint = performance.timeOrigin + performance.now())),
      );
    }).observe(document, { childList: true, subtree: true, characterData: true });
    // The page's own count of long tasks, beside the trace's.
    window.__longTasks = [];
    new PerformanceObserver((entries) => {
      for (const entry of entries.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
  });
  await page.evaluate(watchStreamEnd);

  // The prompt is typed before the trace starts: the driver's first action in a fresh page
  // evaluates its own scripts there, which is none of the thread's cost.
  await promptInput(page).fill("Explain the change step by step.");

  const cdp = await page.context().newCDPSession(page);
  const trace = [];
  cdp.on("Tracing.dataCollected", ({ value }) => trace.push(...value));
  const traced = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
  await cdp.send("Tracing.start", {
    categories: "toplevel,devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReportEvents",
  });
  const mark = (name) => page.evaluate((label) => console.timeStamp(label), name);
  await mark("bench-send");
  await promptInput(page).press("Enter");
  // The stream is over once the stored reply replaced the streaming row.
  await within(
    page.evaluate(() => window.__streamEnded),
    "the streamed reply",
    300_000,
  );
  await mark("bench-streamed");
  await page
    .locator("[data-component=message-row][data-role=assistant] [data-component=bubble]")
    .getByText(shape.last, { exact: true })
    .waitFor();
  // The frame that shows the stored reply is part of the swap.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done))));
  await mark("bench-swapped");
  await cdp.send("Tracing.end");
  await traced;
  await cdp.detach();
  if (process.env.BENCH_TRACE) writeFileSync(`${process.env.BENCH_TRACE}.${run}`, JSON.stringify(trace));
  const firstPaint = await page.evaluate(() => window.__firstPaint);
  const longTasks = await page.evaluate(() => window.__longTasks);
  const result = figures(trace);
  return {
    ...result,
    text,
    pieces: pieces.length,
    perPiece: result.rendering.wall / pieces.length,
    perPieceCpu: result.rendering.cpu / pieces.length,
    timersPerPiece: result.timers.wall / pieces.length,
    timersPerPieceCpu: result.timers.cpu / pieces.length,
    busyPerPiece: result.busy.wall / pieces.length,
    longest: Math.max(result.longestStreaming, result.longestSwap),
    observedLongest: Math.max(0, ...longTasks),
    observedLong: longTasks.length,
    firstPaint: firstPaint - provider.firstPieceAt.at(-1),
  };
}

const server = await serveDist(join(root, "dist"));
const provider = await FakeProvider.start();
const sidecar = await Sidecar.start();
const browser = await openBrowser();
try {
  await useFakeProvider(sidecar, provider);
  const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  for (const shape of SHAPES) {
    const results = [];
    for (let run = 0; run < RUNS; run++) results.push(await streamOnce(page, provider, run, shape));

    const median = (key) =>
      [...results.map((result) => result[key])].sort((a, b) => a - b)[Math.floor(results.length / 2)];
    const range = (key, digits) =>
      `(runs: ${results.map((result) => result[key].toFixed(digits)).join(", ")})`;
    const verdict = (ok) => (ok ? "within goal" : "OVER GOAL");
    console.log(
      `thread: ${RUNS} replies of ${(results[0].text.length / 1024).toFixed(1)} kB in ${results[0].pieces} pieces ` +
        `(${shape.name}), ${GAP_MS} ms apart, from a fake provider through the real sidecar ` +
        `into Chromium, each in a freshly loaded page; load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`,
    );
    console.log(
      `  render cost per piece (frames, style, layout, paint), median: ${median("perPiece").toFixed(3)} ms ` +
        `(goal < 0.5 ms, ${verdict(median("perPiece") < 0.5)}) ${range("perPiece", 3)}; ` +
        `in the thread's CPU time ${median("perPieceCpu").toFixed(3)} ms ${range("perPieceCpu", 3)}`,
    );
    console.log(
      `  and outside frames, in timers (finished blocks parsed and highlighted in tasks of their own), median: ` +
        `${median("timersPerPiece").toFixed(3)} ms ${range("timersPerPiece", 3)}; ` +
        `in the thread's CPU time ${median("timersPerPieceCpu").toFixed(3)} ms ${range("timersPerPieceCpu", 3)}`,
    );
    console.log(
      `  main thread busy per piece, network delivery included, median: ${median("busyPerPiece").toFixed(3)} ms ${range("busyPerPiece", 3)}`,
    );
    console.log(
      `  longest main-thread task, median: ${median("longest").toFixed(1)} ms (goal <= 50 ms, ${verdict(median("longest") <= 50)}); ` +
        `while streaming ${range("longestStreaming", 1)}, replacing the stream with the stored reply ${range("longestSwap", 1)}; ` +
        `in the thread's CPU time ${median("longestCpu").toFixed(1)} ms ${range("longestCpu", 1)}`,
    );
    console.log(
      `  the page's own long-task observer, median of the longest: ${median("observedLongest").toFixed(1)} ms ` +
        `${range("observedLongest", 1)}; tasks over 50 ms ${range("observedLong", 0)}`,
    );
    console.log(
      "  (wall times include the time a busy machine keeps the page's thread waiting; CPU times do not)",
    );
    console.log(
      `  provider's first piece to first painted character, median: ${Math.round(median("firstPaint"))} ms ${range("firstPaint", 0)}`,
    );
  }
} finally {
  await browser.dispose();
  await sidecar.dispose();
  await provider.close();
  await server.close();
}
