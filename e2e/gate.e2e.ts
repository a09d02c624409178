// The health gate against the real sidecar: one that answers late, and one that never does.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openBrowser, openPage, serverConfig, WAIT_MS } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";

test("reaches the layout when the sidecar answers late", async () => {
  const sidecar = await Sidecar.reserve();
  const browser = await openBrowser();
  try {
    // The first line shows for 1.5 s from the view's first paint, which a loaded machine may
    // pass before the page is handed over: the page itself records the lines it showed.
    await browser.context.addInitScript(() => {
      const shown: string[] = [];
      Object.assign(window, { __gateLines: shown });
      new MutationObserver(() => {
        const line = document.querySelector("[role=status]")?.textContent;
        if (line && shown.at(-1) !== line) shown.push(line);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
    // The gate has been failing for a while before the sidecar listens.
    await page.getByText("Connecting to sidecar…").waitFor();
    assert.deepEqual(
      (await page.evaluate(() => (window as unknown as { __gateLines: string[] }).__gateLines)).slice(0, 2),
      ["Starting engine…", "Connecting to sidecar…"],
    );
    assert.equal(await page.locator("#main-layout").count(), 0);
    await sidecar.start();
    await page.locator("#main-layout").waitFor();
    await page.getByText("Connected", { exact: true }).waitFor();
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.dispose();
    await sidecar.dispose();
  }
});

test("shows Sidecar unavailable after 30 checks; Retry checks again and reaches the sidecar once it is up", async () => {
  const sidecar = await Sidecar.reserve();
  const browser = await openBrowser();
  try {
    // The gate's pauses and the request layer's waits run on the page's clock, moved on
    // here; the failed connections themselves are real.
    await browser.context.clock.install();
    let healthRequests = 0;
    browser.context.on("request", (request) => {
      if (new URL(request.url()).pathname === "/global/health") healthRequests += 1;
    });
    const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
    const until = async (shown: () => Promise<boolean>) => {
      const deadline = Date.now() + 3 * WAIT_MS;
      while (!(await shown())) {
        assert.ok(Date.now() < deadline, "the page did not get there");
        await page.clock.runFor(500);
      }
    };

    await until(() => page.getByText("Sidecar unavailable").isVisible());
    await page.getByText("Could not connect to the Velmora engine. Try restarting the app.").waitFor();
    // Thirty checks of three attempts each.
    assert.equal(healthRequests, 90);
    await page.clock.runFor(60_000);
    assert.equal(healthRequests, 90);

    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByText("Starting engine…").waitFor();
    await until(async () => healthRequests > 90);
    await sidecar.start();
    await until(() => page.locator("#main-layout").isVisible());
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.dispose();
    await sidecar.dispose();
  }
});
