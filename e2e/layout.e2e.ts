// The layout against the real sidecar: the right panel's tabs with their on-demand chunks,
// the tab event, the menu's sidebar toggle and the Tab key's chat modes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";

let sidecar: Sidecar;
let browser: Browser;
let page: Page;
const scripts: string[] = [];

before(async () => {
  sidecar = await Sidecar.start();
  browser = await openBrowser();
  browser.context.on("request", (request) => {
    if (request.resourceType() === "script") scripts.push(new URL(request.url()).pathname);
  });
  // A chosen model makes the status bar show the chat mode.
  await browser.context.addInitScript(() => {
    localStorage.setItem("velmora.chat.provider", "local");
    localStorage.setItem("velmora.chat.model", "tiny");
    localStorage.setItem("velmora.chat.mode", "plan");
  });
  page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  await page.locator("#main-layout").waitFor();
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await sidecar.dispose();
});

// The right panel's own tab; a panel may hold tab rows of its own (the agent's sub-tabs).
const selectedTab = () =>
  page.getByRole("tablist", { name: "Right panel" }).getByRole("tab", { selected: true }).textContent();
const panel = (name: string) => page.locator(`[data-panel="${name}"]`);
const fetched = (chunk: string) => scripts.filter((path) => path.startsWith(`/assets/${chunk}-`)).length;

test("the terminal's code comes on first use, and leaving its tab discards the panel", async () => {
  assert.equal(await selectedTab(), "Agent");
  // Neither the panels' code nor the markdown renderer's is fetched before it is needed.
  const markdown = ["htmlParser", "highlight", "markdownRender"];
  const chunks = ["TerminalPanel", "FileExplorer", "ScreenCapture", "RemoteControlPanel", ...markdown];
  for (const chunk of chunks) {
    assert.equal(fetched(chunk), 0, `${chunk} was fetched before its tab was shown`);
  }
  await page.getByRole("tab", { name: "Terminal" }).click();
  const first = await panel("Terminal").elementHandle();
  assert.equal(fetched("TerminalPanel"), 1);

  await page.getByRole("tab", { name: "Info" }).click();
  await page.getByText("Build Info").waitFor();
  assert.equal(await first!.evaluate((element) => element.isConnected), false);
  assert.equal(await panel("Terminal").count(), 0);
  const sidecarRow = page.getByText("Sidecar", { exact: true }).locator("xpath=following-sibling::*[1]");
  await page.waitForFunction((row) => row?.textContent !== "—", await sidecarRow.elementHandle());
  assert.match((await sidecarRow.textContent()) ?? "", /^\d+\.\d+\.\d+/);

  await page.getByRole("tab", { name: "Terminal" }).click();
  const second = await panel("Terminal").elementHandle();
  assert.equal(await first!.evaluate((element) => element.isConnected), false);
  assert.equal(await second!.evaluate((element) => element.isConnected), true);
  assert.equal(fetched("TerminalPanel"), 1);
});

test("rightPanel.setTab selects a tab; an empty detail changes nothing", async () => {
  const setTab = (detail: string) =>
    page.evaluate(
      (tab) => window.dispatchEvent(new CustomEvent("rightPanel.setTab", { detail: tab })),
      detail,
    );
  await setTab("Neural");
  await panel("Neural").waitFor();
  assert.equal(await selectedTab(), "Neural");
  await setTab("");
  assert.equal(await selectedTab(), "Neural");
  await setTab("Remote");
  await panel("Remote").waitFor();
  assert.equal(fetched("RemoteControlPanel"), 1);
});

test("the menu's sidebar.toggle collapses the sidebar and expands it again", async () => {
  const sidebarWidth = () =>
    page.getByLabel("Sidebar").evaluate((element) => element.getBoundingClientRect().width);
  const toggle = () =>
    page.evaluate(() => window.dispatchEvent(new CustomEvent("menu-trigger", { detail: "sidebar.toggle" })));
  const width = await sidebarWidth();
  assert.ok(Math.abs(width - 1280 * 0.18) < 4, `the sidebar starts at 18% (${width}px)`);
  await toggle();
  await page.waitForFunction(
    () => (document.querySelector('[aria-label="Sidebar"]')?.clientWidth ?? 0) === 0,
  );
  await toggle();
  await page.waitForFunction(
    (wide) => document.querySelector('[aria-label="Sidebar"]')!.clientWidth >= wide - 4,
    width,
  );
});

test("Tab on the page cycles the sidecar's chat modes; in an input it moves the focus", async () => {
  const field = page.getByLabel("Status bar").getByText(/ · local\/tiny$/);
  assert.equal(await field.textContent(), "plan · local/tiny");
  await page.locator("body").click({ position: { x: 600, y: 400 } });
  await page.keyboard.press("Tab");
  assert.equal(await field.textContent(), "build · local/tiny");
  await page.keyboard.press("Tab");
  assert.equal(await field.textContent(), "auto · local/tiny");
  await page.keyboard.press("Tab");
  assert.equal(await field.textContent(), "plan · local/tiny");

  await page.getByRole("tab", { name: "Info" }).focus();
  await page.keyboard.press("Tab");
  assert.equal(await field.textContent(), "build · local/tiny");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Info");

  await page.keyboard.press("Control+k");
  await page.keyboard.press("Tab");
  assert.equal(await field.textContent(), "build · local/tiny");
  assert.notEqual(
    await page.evaluate(() => document.activeElement?.getAttribute("placeholder")),
    "Type a command…",
  );
  await page.keyboard.press("Escape");
});
