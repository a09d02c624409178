// The terminal against the real sidecar: typing into the pseudo-terminal's shell, and the
// line-based fallback when the pseudo-terminal route is refused.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, PAGE_URL, serverConfig } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";

let sidecar: Sidecar;

before(async () => {
  sidecar = await Sidecar.start();
});

after(async () => {
  await sidecar.dispose();
});

const screenText = (page: Page) => page.locator(".xterm-rows").innerText();

async function waitForScreen(page: Page, text: string) {
  await page.waitForFunction(
    (wanted) => (document.querySelector(".xterm-rows")?.textContent ?? "").includes(wanted),
    text,
  );
}

async function openTerminal(page: Page) {
  await page.locator("#main-layout").waitFor();
  await page.getByRole("tab", { name: "Terminal" }).click();
  await page.locator(".xterm-rows").waitFor();
}

test("typed commands run in the pseudo-terminal's shell", async () => {
  const browser = await openBrowser();
  try {
    const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
    await openTerminal(page);
    await waitForScreen(page, "PTY connected");
    await page.getByRole("status", { name: "PTY connected" }).waitFor();
    await page.locator(".xterm").click();
    await page.keyboard.type("echo hello-$((6*7))");
    await page.keyboard.press("Enter");
    await waitForScreen(page, "hello-42");
    assert.match(await screenText(page), /hello-42/);

    // Leaving the tab ends the shell: the next visit has a new one.
    await page.getByRole("tab", { name: "Info" }).click();
    await page.getByRole("tab", { name: "Terminal" }).click();
    await waitForScreen(page, "PTY connected");
    assert.doesNotMatch(await screenText(page), /hello-42/);
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.dispose();
  }
});

test("the fallback runs commands when the pseudo-terminal is refused", async () => {
  const folder = mkdtempSync(join(tmpdir(), "velmora-fallback-"));
  const browser = await openBrowser();
  await browser.context.route(`${sidecar.url}/pty`, (route) =>
    route.request().method() === "POST"
      ? route.fulfill({
          status: 403,
          contentType: "application/json",
          headers: { "Access-Control-Allow-Origin": PAGE_URL },
          body: JSON.stringify({ error: "Forbidden" }),
        })
      : route.fallback(),
  );
  try {
    const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
    await openTerminal(page);
    await waitForScreen(page, "[Fallback mode — PTY not available]");
    await page.getByRole("status", { name: "Fallback mode" }).waitFor();
    await page.locator(".xterm").click();
    await page.keyboard.type(`cd ${folder}`);
    await page.keyboard.press("Enter");
    await waitForScreen(page, `→ ${folder}`);
    await page.keyboard.type("sh -c 'echo fallback-$((6*7)) in $(pwd)'");
    await page.keyboard.press("Enter");
    await waitForScreen(page, `fallback-42 in ${folder}`);
    await page.keyboard.type("sh -c 'exit 3'");
    await page.keyboard.press("Enter");
    await waitForScreen(page, "[exit 3]");
    // Clearing keeps only the line with the prompt.
    await page.getByRole("button", { name: "Clear terminal" }).click();
    await page.waitForFunction(() => {
      const rows = Array.from(document.querySelectorAll(".xterm-rows > div")).map((row) =>
        row.textContent?.trim(),
      );
      return rows[0] === "$" && rows.slice(1).every((row) => row === "");
    });
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.dispose();
    rmSync(folder, { recursive: true, force: true });
  }
});
