// The thread streaming a reply on a real display: the desktop shell (with the sidecar it
// starts), Chromium in a window on the same Xvfb screen (the reference) and the floor, a bare
// GTK + WebKitGTK window showing the same page with nothing of the shell's, one after another
// in every run, so that a busy machine weighs on all three alike, the two not measured at rest.
// The same page scripts drive all three: through WebKitGTK's WebDriver for the shell and the
// floor, through playwright for Chromium. Prints per case, medians of the runs, each beside
// Chromium's: the worst gap between animation frames while the reply streams, the time from
// the provider's last piece to the stored reply shown, and the CPU time of the page's main
// thread and of the window's.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { compile } from "../../e2e/compile.mjs";
import { serveDist } from "../../e2e/serve.mjs";
import {
  build,
  endProcesses,
  environment,
  processesWith,
  startSidecar,
  startWebDriver,
  useFakeProvider,
} from "./common.mjs";
import { GAP_MS, PIECES, SHAPES, split, watchStreamEnd } from "./thread-replies.mjs";

const root = resolve(import.meta.dirname, "../..");
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const GAP_GOAL_MS = 33;
const GAP_GOAL_RATIO = 1.5;
const PROMPT = "Explain the change step by step.";
const TICKS_PER_SECOND = 100;

/** Run in the page: the main screen, set up, with a new empty session whose model is chosen. */
async function prepare() {
  const until = async (check, what) => {
    const deadline = Date.now() + 120_000;
    for (;;) {
      const value = check();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`not shown within 120 s: ${what}`);
      await new Promise((done) => setTimeout(done, 25));
    }
  };
  await until(() => document.getElementById("main-layout"), "the main screen");
  [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === "Später")?.click();
  await until(() => !document.querySelector("[role=dialog]"), "the main screen without the setup wizard");
  window.dispatchEvent(new CustomEvent("menu-trigger", { detail: "session.new" }));
  await until(
    () =>
      document.querySelector("[data-component=thread-pane]")?.textContent.includes("Sende eine Nachricht") &&
      document.querySelector('select[title="Select model"]:not([disabled])')?.value,
    "a new session with its model",
  );
  return { width: innerWidth, height: innerHeight };
}

/**
 * Run in the page: sends the prompt as a user would and notes the time of every animation
 * frame from then on, of the first streamed text and of the end of the stream.
 */
function send(prompt) {
  const bench = { frames: [], firstText: null, ended: null };
  window.__bench = bench;
  const frame = () => {
    bench.frames.push(performance.now());
    if (bench.ended === null) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const watch = new MutationObserver(() => {
    if (!document.querySelector("[data-component=streaming-row]")?.textContent) return;
    watch.disconnect();
    bench.firstText = performance.now();
  });
  watch.observe(document, { childList: true, subtree: true, characterData: true });
  window.__streamEnded.then((at) => (bench.ended = at));
  const input = document.querySelector("[data-component=prompt-input]");
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(input, prompt);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  return new Promise((done, fail) => {
    const click = (tries) => {
      const button = document.querySelector('button[title="Send (Enter)"]');
      if (button && !button.disabled) return done(button.click());
      if (tries === 0) return fail(new Error("the send button stayed disabled"));
      setTimeout(() => click(tries - 1), 10);
    };
    click(500);
  });
}

/** Run in the page: waits for the stored reply to show and gives the frames of the stream. */
async function finish(last) {
  const bench = window.__bench;
  await window.__streamEnded;
  const bubbles = "[data-component=message-row][data-role=assistant] [data-component=bubble]";
  const shows = () =>
    [...document.querySelectorAll(`${bubbles} h2, ${bubbles} p`)].some((node) => node.textContent === last);
  if (!shows()) {
    await new Promise((done) => {
      const watch = new MutationObserver(() => shows() && (watch.disconnect(), done()));
      watch.observe(document, { childList: true, subtree: true, characterData: true });
    });
  }
  // Shown: the frame that draws it has run, and the task after it.
  await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));
  const shownAt = Date.now();
  const frames = bench.frames.filter((at) => at >= bench.firstText && at <= bench.ended);
  const gaps = frames.slice(1).map((at, index) => at - frames[index]);
  return { worstGap: Math.max(0, ...gaps), longGaps: gaps.filter((gap) => gap > 17).length, shownAt };
}

/**
 * Run in the page: puts it at rest, as a window nobody is at rests. A page keeps its endless
 * motion for 30 s after its last input, and without a GPU every frame of it is painted in
 * software and drawn on the screen the measured program shares: a program waits so while
 * another is measured.
 */
function rest() {
  document.documentElement.setAttribute("data-at-rest", "");
}

/** CPU time (user and system, in clock ticks) of a process's main thread. */
function mainThreadTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, "latin1");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

/**
 * Watches the main threads of `find()`'s processes (the page's renderers, the window's
 * process); `spent()` gives the ticks of the busiest of each since the watch began, the page's
 * renderer being the busiest of its kind.
 */
function watchThreads(find) {
  const before = new Map();
  for (const [kind, pids] of Object.entries(find()))
    for (const pid of pids) before.set(pid, [kind, mainThreadTicks(pid)]);
  return {
    spent() {
      const most = {};
      for (const [pid, [kind, start]] of before)
        most[kind] = Math.max(most[kind] ?? 0, mainThreadTicks(pid) - start);
      return most;
    },
  };
}

/** A WebKitGTK program in a home of its own, driven by WebDriver. */
async function openWebKit(binary, args, env) {
  const marker = `HOME=${env.HOME}`;
  const driver = await startWebDriver(env);
  try {
    const session = await driver.call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    const id = session?.sessionId;
    if (!id) throw new Error(`no WebDriver session for ${binary}: ${JSON.stringify(session)}`);
    await driver.keepOnly(id, await driver.pageWindow(id));
    await driver.call("POST", `/session/${id}/timeouts`, { script: 600_000 });
    return {
      async evaluate(fn, arg) {
        const answer = await driver.call("POST", `/session/${id}/execute/async`, {
          script: `const done = arguments[arguments.length - 1];
            Promise.resolve().then(() => (${fn})(arguments[0])).then(
              (value) => done({ value: value ?? null }),
              (error) => done({ failed: String(error?.stack ?? error) }));`,
          args: [arg ?? null],
        });
        if (answer?.failed || answer?.error)
          throw new Error(`in the page: ${answer.failed ?? answer.message}`);
        return answer.value;
      },
      reload: () => driver.call("POST", `/session/${id}/refresh`, {}),
      threads() {
        const processes = processesWith(marker);
        const pids = (test) =>
          processes.filter((p) => test(p.exe.slice(p.exe.lastIndexOf("/") + 1))).map((p) => p.pid);
        return {
          page: pids((exe) => exe === "WebKitWebProcess"),
          window: pids((exe) => exe === binary.slice(binary.lastIndexOf("/") + 1)),
        };
      },
      async close() {
        await driver.call("DELETE", `/session/${id}`).catch(() => {});
        await endProcesses(marker);
        await driver.dispose();
      },
    };
  } catch (error) {
    await endProcesses(marker);
    await driver.dispose();
    throw error;
  }
}

/** Chromium's renderers started from this bench. */
function chromiumRenderers() {
  return processesWith("\0", [process.pid])
    .filter((p) => p.exe.endsWith("/chromium"))
    .filter((p) => {
      try {
        return readFileSync(`/proc/${p.pid}/cmdline`, "latin1").includes("--type=renderer");
      } catch {
        return false;
      }
    })
    .map((p) => p.pid);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

compile();
const { FakeProvider } = await import("../../e2e/.output/support/fakeProvider.js");
const { openBrowser, openPage } = await import("../../e2e/.output/support/browser.js");

const provider = await FakeProvider.start();
const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
// Chromium and the floor share a sidecar started as the shell starts its own.
const sidecarEnv = environment(join(home, "sidecar"));
const sidecar = await startSidecar(sidecarEnv);
const programs = [];
let server;
try {
  await useFakeProvider(sidecar.config, provider);
  // The shell's own sidecar finds the provider set.
  const shellEnv = environment(join(home, "shell"));
  const configured = await startSidecar(shellEnv);
  await useFakeProvider(configured.config, provider);
  configured.child.kill("SIGTERM");
  await new Promise((done) => configured.child.once("exit", done));
  const shell = {
    label: "shell",
    ...(await openWebKit(join(build, "bin/Velmora"), ["--automation"], shellEnv)),
  };
  programs.push(shell);
  // Chromium's page gets the size of the shell's.
  const size = await shell.evaluate(prepare);

  server = await serveDist(join(root, "dist"));
  const browser = await openBrowser({ headed: true, viewport: size });
  const page = await openPage(browser, { label: "main", server: sidecar.config });
  programs.push({
    label: "Chromium",
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    reload: () => page.reload(),
    threads: () => ({ page: chromiumRenderers() }),
    close: () => browser.dispose(),
  });

  const floorEnv = environment(join(home, "floor"));
  const floorArgs = [join(root, "dist"), "--automation", "--connection", JSON.stringify(sidecar.config)];
  programs.push({
    label: "floor",
    ...(await openWebKit(join(build, "tools/bare_webview"), floorArgs, floorEnv)),
  });

  for (const program of programs) await program.evaluate(rest);
  const results = new Map(SHAPES.map((shape) => [shape, new Map(programs.map((program) => [program, []]))]));
  const loads = [];
  for (const shape of SHAPES) {
    for (let run = 0; run < RUNS; run++) {
      loads.push(loadavg()[0]);
      for (const program of programs) {
        await program.reload();
        await program.evaluate(prepare);
        await program.evaluate(watchStreamEnd);
        provider.script({ pieces: split(shape.text(run), PIECES), gapMs: GAP_MS });
        const threads = watchThreads(program.threads);
        await program.evaluate(send, PROMPT);
        const figures = await program.evaluate(finish, shape.last);
        const spent = threads.spent();
        await program.evaluate(rest);
        results
          .get(shape)
          .get(program)
          .push({
            ...figures,
            afterLast: figures.shownAt - provider.lastPieceAt.at(-1),
            pageCpu: spent.page / TICKS_PER_SECOND,
            windowCpu: spent.window === undefined ? undefined : spent.window / TICKS_PER_SECOND,
          });
      }
    }
  }

  console.log(
    `thread on a display: ${RUNS} replies per case in ${PIECES.toLocaleString("en")} pieces ${GAP_MS} ms apart from a fake ` +
      `provider through the real sidecar, each in a freshly loaded page, in the shell, in Chromium's window and in the ` +
      `floor (a bare GTK + WebKitGTK window) in turn, on one Xvfb screen, pages of ${size.width} by ${size.height}; ` +
      `load average ${median(loads).toFixed(1)} (${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}) ` +
      `on ${cpus().length} cores`,
  );
  for (const [shape, byProgram] of results) {
    const values = (program, key) => byProgram.get(program).map((result) => result[key]);
    const of = (label, key) =>
      median(
        values(
          programs.find((program) => program.label === label),
          key,
        ),
      );
    const row = (label, key, unit, digits, programsShown = programs) =>
      programsShown
        .map((program) => {
          const list = values(program, key);
          const runs = list.map((value) => value.toFixed(digits)).join(", ");
          return `${program.label} ${median(list).toFixed(digits)}${unit} (runs: ${runs})`;
        })
        .join("; ");
    const limit = Math.min(GAP_GOAL_RATIO * of("Chromium", "worstGap"), GAP_GOAL_MS);
    const verdict = of("shell", "worstGap") <= limit ? "within goal" : "OVER GOAL";
    console.log(`  ${shape.name}:`);
    console.log(
      `    worst frame gap while streaming, median: ${row("", "worstGap", " ms", 1)}; goal: the shell at most ` +
        `1.5 times Chromium's and at most ${GAP_GOAL_MS} ms, here ${limit.toFixed(1)} ms: ${verdict}`,
    );
    console.log(`    gaps over 17 ms while streaming, median: ${row("", "longGaps", "", 0)}`);
    console.log(
      `    last piece to the stored reply shown, median: ${row("", "afterLast", " ms", 0)}; ` +
        `shell / Chromium ${(of("shell", "afterLast") / of("Chromium", "afterLast")).toFixed(2)}`,
    );
    console.log(`    CPU of the page's main thread while it streams, median: ${row("", "pageCpu", " s", 2)}`);
    console.log(
      `    CPU of the window's main thread (GTK, and the shell's own work on it), median: ` +
        `${row(
          "",
          "windowCpu",
          " s",
          2,
          programs.filter((program) => program.label !== "Chromium"),
        )}`,
    );
  }
} finally {
  for (const program of programs) await program.close().catch(() => {});
  await server?.close();
  await provider.close();
  sidecar.child.kill("SIGTERM");
  await endProcesses(`HOME=${sidecarEnv.HOME}`);
  rmSync(home, { recursive: true, force: true });
}
