// Serves the built interface from dist/ the way the shell's asset protocol does: a path
// without a file gets index.html, so "/loading" is the page document too.
import { createReadStream, existsSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";

export const PAGE_HOST = "127.0.0.1";
/** The sidecar accepts this origin besides the shell's own. */
export const PAGE_PORT = 1422;
export const PAGE_URL = `http://${PAGE_HOST}:${PAGE_PORT}`;

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".map": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function listen(server) {
  return new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(PAGE_PORT, PAGE_HOST, () => {
      server.off("error", fail);
      done();
    });
  });
}

/**
 * Starts serving `dist`. The port is fixed by the sidecar's origin rule, so when another run
 * holds it this waits for it (up to `waitMs`) rather than failing at once.
 */
export async function serveDist(dist, { waitMs = 300_000, headScript = "" } = {}) {
  const root = resolve(dist);
  if (!existsSync(join(root, "index.html"))) {
    throw new Error(`${join(root, "index.html")} is missing; build the interface first (npm run build)`);
  }
  const answer = (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", PAGE_URL).pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile())
      file = join(root, "index.html");
    response.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    });
    if (headScript && file === join(root, "index.html")) {
      // A script of the caller's, run before the page's own (benchmarks give it the connection).
      const page = readFileSync(file, "utf8");
      response.end(page.replace("<head>", `<head><script>${headScript}</script>`));
      return;
    }
    createReadStream(file).pipe(response);
  };
  // A fresh server for every attempt: one whose listen failed keeps its callbacks and can
  // raise the failure again later.
  let server;
  const deadline = Date.now() + waitMs;
  for (let noted = false; ;) {
    const candidate = createServer(answer);
    try {
      await listen(candidate);
      server = candidate;
      break;
    } catch (error) {
      if (error?.code !== "EADDRINUSE" || Date.now() > deadline) throw error;
      if (!noted) console.log(`port ${PAGE_PORT} is busy; waiting for it to be free`);
      noted = true;
      await sleep(1_000);
    }
  }
  const close = () =>
    new Promise((done) => {
      server.close(() => done());
      // Chromium keeps its connections open; they would hold the close.
      server.closeAllConnections();
    });
  return { url: PAGE_URL, close };
}
