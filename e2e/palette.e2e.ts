// The command palette in the real layout: its keys, its filter and what its entries do.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";

let sidecar: Sidecar;
let browser: Browser;
let page: Page;

before(async () => {
  sidecar = await Sidecar.start();
  browser = await openBrowser();
  page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  await page.locator("#main-layout").waitFor();
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await sidecar.dispose();
});

const palette = () => page.getByRole("dialog", { name: "Command palette" });
const input = () => page.getByPlaceholder("Type a command…");
const shown = async () =>
  (await palette().getByRole("option").allInnerTexts()).map((text) => text.split("\n")[0]);
const highlighted = () =>
  palette().locator('[role="option"][aria-selected="true"] span').first().textContent();

test("Ctrl+K opens and closes it, Escape and a click beside it close it", async () => {
  await page.keyboard.press("Control+k");
  await palette().waitFor();
  assert.equal(
    await page.evaluate(() => document.activeElement?.getAttribute("placeholder")),
    "Type a command…",
  );
  await page.keyboard.press("Control+k");
  await palette().waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Open command palette" }).click();
  await palette().waitFor();
  await page.keyboard.press("Escape");
  await palette().waitFor({ state: "detached" });

  await page.keyboard.press("Control+k");
  await page.mouse.click(10, 700);
  await palette().waitFor({ state: "detached" });
});

test("filters by letters in order and clears the query when closed", async () => {
  await page.keyboard.press("Control+k");
  await input().fill("set");
  assert.deepEqual(await shown(), ["Open Settings"]);
  await input().fill("open");
  assert.deepEqual((await shown()).sort(), ["Open Git Review", "Open Lorekeep", "Open Settings"]);
  await input().fill("sgt");
  await palette().getByText("No commands found.").waitFor();
  assert.deepEqual(await shown(), []);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+k");
  assert.equal(await input().inputValue(), "");
  assert.equal((await shown()).length, 5);
  await page.keyboard.press("Escape");
});

test("the highlight follows the arrows, Home, End and the pointer, and Enter selects", async () => {
  await page.keyboard.press("Control+k");
  assert.equal(await highlighted(), "New Session");
  await page.keyboard.press("ArrowDown");
  assert.equal(await highlighted(), "New Agent Task");
  await page.keyboard.press("End");
  assert.equal(await highlighted(), "Open Settings");
  await page.keyboard.press("Home");
  assert.equal(await highlighted(), "New Session");
  await palette().getByText("Open Lorekeep").hover();
  assert.equal(await highlighted(), "Open Lorekeep");
  await page.keyboard.press("ArrowUp");
  assert.equal(await highlighted(), "Open Git Review");
  await page.keyboard.press("Enter");
  await palette().waitFor({ state: "detached" });
  const rightTabs = page.getByRole("tablist", { name: "Right panel" });
  assert.equal(await rightTabs.getByRole("tab", { selected: true }).textContent(), "Git");
});
