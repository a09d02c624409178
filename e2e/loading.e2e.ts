// The page of the shell's loading window: only the loading view, following the migration and
// the start-up phases, and one "loading-window-complete".
import assert from "node:assert/strict";
import { test } from "node:test";
import { openBrowser, openPage, PAGE_URL, standInLog } from "./support/browser.js";

test("follows the migration to the end and says complete exactly once", async () => {
  const browser = await openBrowser();
  const foreign: string[] = [];
  browser.context.on("request", (request) => {
    if (!request.url().startsWith(PAGE_URL)) foreign.push(request.url());
  });
  try {
    const page = await openPage(browser, { label: "loading" }, "/loading");
    const status = page.getByRole("status");
    const bar = page.getByRole("progressbar", { name: "Database migration progress" });
    const step = (phase: string) => page.evaluate((p) => window.__standIn!.sendInitStep(p), phase);
    const progress = (payload: unknown) =>
      page.evaluate((p) => window.__standIn!.emit("sqlite-migration-progress", p), payload);
    const completions = async () =>
      (await standInLog(page)).emitted.filter((entry) => entry.event === "loading-window-complete");

    await page.waitForFunction(() => window.__standIn!.listening("sqlite-migration-progress"));
    await page.waitForFunction(() => window.__standIn!.sendInitStep("server_waiting"));
    assert.equal(await status.textContent(), "Just a moment...");
    assert.equal(await bar.getAttribute("aria-valuenow"), "0");

    await step("sqlite_waiting");
    await page.getByText("Migrating your database").waitFor();
    await page.getByText("This may take a couple of minutes").waitFor();
    await progress({ type: "InProgress", value: 40 });
    await page.waitForFunction(
      () => document.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow") === "40",
    );
    const [inner, outer] = await bar.evaluate((element) => [
      (element.firstElementChild as HTMLElement).style.width,
      element.getBoundingClientRect().width,
    ]);
    assert.equal(inner, "40%");
    assert.ok(outer > 0);
    await step("sqlite_waiting");
    await progress({ type: "Done" });
    assert.deepEqual(await completions(), []);

    await step("done");
    await page.getByText("All done").waitFor();
    assert.equal(await bar.getAttribute("aria-valuenow"), "100");
    await page.evaluate(() => window.__standIn!.finishInit());
    await step("done");
    await page.waitForFunction(
      () => window.__standIn!.log.calls.filter((c) => c === "plugin:event|emit").length > 0,
    );
    assert.deepEqual(await completions(), [{ event: "loading-window-complete", payload: null }]);

    // Nothing of the application: no layout, no sidecar, no menu.
    assert.equal(await page.locator("#main-layout").count(), 0);
    assert.equal(await page.getByLabel("Status bar").count(), 0);
    assert.deepEqual(foreign, []);
    const calls = (await standInLog(page)).calls;
    assert.ok(!calls.includes("get_server_config"), "the loading view asked for the sidecar");
    assert.equal(calls.filter((call) => call === "await_initialization").length, 1);
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.dispose();
  }
});
