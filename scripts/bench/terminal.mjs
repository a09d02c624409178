// Figures of the terminal: how fast the output of `seq 1 1000000` (6.9 MB) travels from the
// sidecar's pseudo-terminal through the WebSocket into the page's terminal, and how much memory
// the sidecar holds meanwhile (sampled every 50 ms from /proc).
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { compile } from "../../e2e/compile.mjs";
import { serveDist } from "../../e2e/serve.mjs";

const root = resolve(import.meta.dirname, "../..");
const runs = Number(process.env.BENCH_RUNS ?? 3);
const COUNT = 1_000_000;
let bytes = 0;
for (let i = 1; i <= COUNT; i++) bytes += String(i).length + 1;

const rssKib = (pid) => {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+)/m);
    return line ? Number(line[1]) : Number.NaN;
  } catch {
    return Number.NaN;
  }
};
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

compile();
const { Sidecar } = await import("../../e2e/.output/support/sidecar.js");
const { openBrowser, openPage, serverConfig } = await import("../../e2e/.output/support/browser.js");
const server = await serveDist(join(root, "dist"));
const sidecar = await Sidecar.start();
const results = [];
const raw = [];
try {
  for (let run = 0; run < runs; run++) {
    const browser = await openBrowser();
    try {
      const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
      await page.locator("#main-layout").waitFor();
      await page.getByRole("tab", { name: "Terminal" }).click();
      const screenHas = (text) =>
        page.waitForFunction(
          (wanted) => (document.querySelector(".xterm-rows")?.textContent ?? "").includes(wanted),
          text,
          { timeout: 300_000, polling: 20 },
        );
      await screenHas("PTY connected");
      await page.locator(".xterm").click();
      // The shell's prompt and start-up output are done before the clock starts.
      await page.keyboard.type("echo READY-$((1+1))");
      await page.keyboard.press("Enter");
      await screenHas("READY-2");
      const idle = rssKib(sidecar.pid);
      await page.keyboard.type(`seq 1 ${COUNT}; echo DONE-$((2+3))`);
      let peak = idle;
      const sampler = setInterval(() => (peak = Math.max(peak, rssKib(sidecar.pid))), 50);
      const started = performance.now();
      await page.keyboard.press("Enter");
      await screenHas("DONE-5");
      const seconds = (performance.now() - started) / 1000;
      clearInterval(sampler);
      results.push({ seconds, idle, peak });

      // The same output read by a bare WebSocket in the page: the sidecar's part alone.
      const auth = Buffer.from(`${sidecar.username}:${sidecar.password}`).toString("base64");
      const created = await fetch(`${sidecar.url}/pty`, {
        method: "POST",
        headers: { Authorization: `Basic ${auth}` },
        body: "{}",
      });
      const { id } = await created.json();
      raw.push(
        await page.evaluate(
          ({ url, count }) =>
            new Promise((done, fail) => {
              const socket = new WebSocket(url);
              let tail = "";
              let started = 0;
              socket.onerror = () => fail(new Error("the WebSocket failed"));
              socket.onopen = () => socket.send("echo READY-$((1+1))\r");
              socket.onmessage = (event) => {
                tail = (tail + event.data).slice(-64);
                if (!started && tail.includes("READY-2")) {
                  tail = "";
                  started = performance.now();
                  socket.send(`seq 1 ${count}; echo DONE-$((2+3))\r`);
                } else if (started && tail.includes("DONE-5")) {
                  done((performance.now() - started) / 1000);
                  socket.close();
                }
              };
            }),
          {
            url: `${sidecar.url.replace(/^http/, "ws")}/pty/${id}/connect?auth_token=${encodeURIComponent(auth)}`,
            count: COUNT,
          },
        ),
      );
    } finally {
      await browser.dispose();
    }
  }
} finally {
  await sidecar.dispose();
  await server.close();
}
console.log(
  `terminal: seq 1 ${COUNT} (${(bytes / 1e6).toFixed(1)} MB) from the shell to the page, ${runs} runs`,
);
for (const [index, { seconds, idle, peak }] of results.entries()) {
  console.log(
    `  run ${index + 1}: ${seconds.toFixed(2)} s, ${(bytes / 1e6 / seconds).toFixed(1)} MB/s; ` +
      `sidecar resident memory ${mib(idle)} before, ${mib(peak)} at most meanwhile`,
  );
}
const best = median(results.map((result) => result.seconds));
console.log(`  median: ${best.toFixed(2)} s, ${(bytes / 1e6 / best).toFixed(1)} MB/s`);
const bare = median(raw);
console.log(
  `  the same read by a bare WebSocket in the page (no drawing), median: ${bare.toFixed(2)} s, ` +
    `${(bytes / 1e6 / bare).toFixed(1)} MB/s`,
);
