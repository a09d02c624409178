// Figures of the built interface (dist/): what the first page load fetches, Brotli-compressed
// as the shell stores it, and how long Chromium takes from navigation to the painted layout.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { compile } from "../../e2e/compile.mjs";
import { serveDist } from "../../e2e/serve.mjs";

const root = resolve(import.meta.dirname, "../..");
const dist = join(root, "dist");
const runs = Number(process.env.BENCH_RUNS ?? 5);
const ON_DEMAND = ["TerminalPanel", "FileExplorer", "ScreenCapture", "RemoteControlPanel"];

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function initialAssets() {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const found = [];
  for (const [tag] of html.matchAll(/<(?:script|link)\b[^>]*>/g)) {
    const src = /\s(?:src|href)="([^"]+)"/.exec(tag)?.[1];
    if (!src) continue;
    if (tag.startsWith("<script")) found.push({ kind: "script", path: src });
    else if (/rel="stylesheet"/.test(tag)) found.push({ kind: "style", path: src });
    else if (/rel="modulepreload"/.test(tag)) found.push({ kind: "script", path: src });
  }
  return found.map((asset) => {
    const bytes = readFileSync(join(dist, asset.path));
    return { ...asset, size: bytes.length, brotli: brotli(bytes) };
  });
}

function sizes() {
  const assets = initialAssets();
  console.log("interface: initial page (dist/index.html), Brotli quality 11");
  for (const asset of assets) {
    console.log(
      `  ${asset.kind.padEnd(6)} ${asset.path.padEnd(36)} ${kib(asset.size).padStart(10)}  brotli ${kib(asset.brotli).padStart(9)}`,
    );
  }
  for (const kind of ["script", "style"]) {
    const total = assets.filter((asset) => asset.kind === kind).reduce((sum, asset) => sum + asset.brotli, 0);
    console.log(`  ${kind} total, brotli: ${kib(total)}`);
  }
  const files = readdirSync(join(dist, "assets"));
  const initial = new Set(assets.map((asset) => asset.path.replace(/^\//, "")));
  const lazy = ON_DEMAND.map((name) => {
    const file = files.find((entry) => entry.startsWith(`${name}-`) && entry.endsWith(".js"));
    if (!file) throw new Error(`${name} has no chunk of its own in dist/assets`);
    if (initial.has(`assets/${file}`)) throw new Error(`${name} is part of the initial page`);
    return `${name} ${kib(brotli(readFileSync(join(dist, "assets", file))))}`;
  });
  console.log(`  on demand, not in the initial page (brotli): ${lazy.join(", ")}`);
}

async function firstPaint() {
  compile();
  const { Sidecar } = await import("../../e2e/.output/support/sidecar.js");
  const { openBrowser, openPage, serverConfig } = await import("../../e2e/.output/support/browser.js");
  const server = await serveDist(dist);
  const sidecar = await Sidecar.start();
  const cold = { layout: [], contentful: [] };
  const warm = { layout: [], contentful: [] };
  const measure = async (page, into) => {
    await page.waitForFunction(() => window.__layoutPainted !== undefined, undefined, { timeout: 60_000 });
    into.layout.push(await page.evaluate(() => window.__layoutPainted));
    into.contentful.push(
      await page.evaluate(
        () => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? Number.NaN,
      ),
    );
  };
  try {
    for (let run = 0; run < runs; run++) {
      const browser = await openBrowser();
      try {
        // The moment of the first frame drawn after the layout is in the document.
        await browser.context.addInitScript(() => {
          new MutationObserver((_, observer) => {
            if (!document.getElementById("main-layout")) return;
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => (window.__layoutPainted = performance.now())));
          }).observe(document, { childList: true, subtree: true });
        });
        const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
        await measure(page, cold);
        // Again with the browser's caches and compiled code from the first load.
        await page.reload();
        await measure(page, warm);
      } finally {
        await browser.dispose();
      }
    }
  } finally {
    await sidecar.dispose();
    await server.close();
  }
  const ms = (value) => `${Math.round(value)} ms`;
  const line = (name, { layout, contentful }) =>
    `  ${name}: first painted layout median ${ms(median(layout))} ` +
    `(min ${ms(Math.min(...layout))}, max ${ms(Math.max(...layout))}), first contentful paint median ${ms(median(contentful))}`;
  console.log(
    `interface: time from navigation to the painted layout in Chromium, ${runs} runs, sidecar ready`,
  );
  console.log(line("first load, fresh profile", cold));
  console.log(line("reload", warm));
}

sizes();
await firstPaint();
