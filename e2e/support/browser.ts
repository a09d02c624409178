// Debian's Chromium driven by playwright-core, with a fresh profile per browser and the
// shell's stand-in installed before every page's scripts.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import type { Sidecar } from "./sidecar.js";
import { installStandIn, type StandInLog, type StandInOptions } from "./standin.js";

export const PAGE_URL = process.env.VELMORA_PAGE_URL ?? "http://127.0.0.1:1422";
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

/** Generous limits for waits on conditions; nothing here relies on a short fixed sleep. */
export const WAIT_MS = 60_000;

export interface Browser {
  context: BrowserContext;
  /** Uncaught errors of the pages, which every test expects to stay empty. */
  pageErrors: string[];
  dispose(): Promise<void>;
}

/**
 * `acceptCertificates`: as a user who accepted a self-signed certificate's warning. `headed`:
 * a window on the X display of the environment, painted as a user's Chromium paints it (the
 * benchmarks' reference beside the shell); `viewport` sets the page's size.
 */
export async function openBrowser({
  acceptCertificates = false,
  headed = false,
  viewport = { width: 1280, height: 800 },
} = {}): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "velmora-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: !headed,
    args: headed ? ARGS.filter((arg) => arg !== "--headless" && arg !== "--disable-gpu") : ARGS,
    ignoreHTTPSErrors: acceptCertificates,
    viewport,
  });
  context.setDefaultTimeout(WAIT_MS);
  const pageErrors: string[] = [];
  context.on("weberror", (error) => pageErrors.push(String(error.error())));
  return {
    context,
    pageErrors,
    async dispose() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** The connection record the shell would answer for this sidecar. */
export function serverConfig(sidecar: Sidecar) {
  return {
    serverURL: sidecar.url,
    username: sidecar.username,
    password: sidecar.password,
    platform: "desktop-command",
  };
}

/** Opens `path` of the served interface in the browser's page, with the stand-in in place. */
export async function openPage(browser: Browser, options: StandInOptions, path = "/"): Promise<Page> {
  await browser.context.addInitScript(installStandIn, options);
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.goto(PAGE_URL + path);
  return page;
}

export function standInLog(page: Page): Promise<StandInLog> {
  return page.evaluate(() => window.__standIn!.log);
}
