// Large lists against the real sidecar: a folder of 20,000 files in the explorer and a
// repository with 5,000 changed files in the git panel render only the rows in view, and the
// last entry, reached by scrolling, still opens or stages.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Locator, Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";
import { Workspace } from "./support/workspace.js";

const FILES = 20_000;
const CHANGES = 5_000;
/** Far fewer rows than either list holds: what a window of rows in view may render. */
const WINDOW_AT_MOST = 200;

let sidecar: Sidecar;
let browser: Browser;
let page: Page;
let folder: Workspace;
let repo: Workspace;

const pad = (index: number) => String(index).padStart(5, "0");

before(async () => {
  const files: Record<string, string> = {};
  for (let index = 0; index < FILES; index++) files[`file-${pad(index)}.txt`] = `text of ${index}\n`;
  folder = new Workspace(files);
  const sources: Record<string, string> = {};
  for (let index = 0; index < CHANGES; index++)
    sources[`src/part-${pad(index)}.ts`] = `export const v = ${index};\n`;
  repo = new Workspace(sources);
  repo.commitAll("First commit");
  for (let index = 0; index < CHANGES; index++)
    repo.write(`src/part-${pad(index)}.ts`, `export const v = -${index};\n`);
  sidecar = await Sidecar.start();
  browser = await openBrowser();
  page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  await page.locator("#main-layout").waitFor();
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await sidecar.dispose();
  folder.dispose();
  repo.dispose();
});

const pick = (path: string) =>
  page.evaluate((picked) => window.__standIn!.answer("plugin:dialog|open", picked), path);

/** Scrolls the list's scroller to its end, or back to its start. */
const scroll = (list: Locator, to: "end" | "start") =>
  list.evaluate((element, end) => {
    const scroller = element.closest<HTMLElement>("[data-row-scroller]")!;
    scroller.scrollTop = end ? scroller.scrollHeight : 0;
  }, to === "end");

test("the explorer renders a window of a 20,000-file folder and opens its last file", async () => {
  await pick(folder.root);
  await page.getByRole("tab", { name: "Files" }).click();
  await page.getByRole("button", { name: "Open folder" }).click();
  const tree = page.getByRole("list", { name: "Folder tree" });
  const row = (index: number) => tree.getByRole("button", { name: new RegExp(`^file-${pad(index)}\\.txt`) });
  await row(0).waitFor();
  const rendered = await tree.getByRole("listitem").count();
  assert.ok(rendered > 10 && rendered < WINDOW_AT_MOST, `${rendered} rows rendered`);

  await scroll(tree, "end");
  await row(FILES - 1).click();
  await page
    .getByLabel("Preview")
    .getByText(`text of ${FILES - 1}`)
    .waitFor();

  // A change from the last row's menu lists the folder again; the selection and the place stay.
  page.once("dialog", (dialog) => void dialog.accept("zz-new.txt"));
  await row(FILES - 1).click({ button: "right" });
  await page.getByRole("menuitem", { name: "New File" }).click();
  await tree.getByRole("button", { name: /^zz-new\.txt/ }).waitFor();
  assert.match((await row(FILES - 1).getAttribute("class")) ?? "", /bg-velmora-accent/);
  assert.ok((await tree.getByRole("listitem").count()) < WINDOW_AT_MOST);

  // Focus moving back with Shift+Tab goes on past the rows rendered at the end.
  await row(FILES - 1).focus();
  // One step at a time, as a reader moves: each press is answered before the next.
  const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
  for (let step = 0; step < WINDOW_AT_MOST; step++) {
    const before = await focused();
    await page.keyboard.press("Shift+Tab");
    await page.waitForFunction((was) => (document.activeElement?.textContent ?? "") !== was, before);
  }
  assert.equal(
    await page.evaluate(() => document.activeElement?.textContent),
    `file-${pad(FILES - 1 - WINDOW_AT_MOST)}.txt${`text of ${FILES - 1 - WINDOW_AT_MOST}\n`.length} B`,
  );
});

test("the git panel renders a window of 5,000 changes and stages the last", async () => {
  await pick(repo.root);
  await page.getByRole("tab", { name: "Git" }).click();
  await page.getByRole("button", { name: "Open directory" }).click();
  const panel = page.locator('[data-panel="Git"]');
  await panel.getByRole("button", { name: "Git", exact: true }).click();
  await panel.getByText(`Modified (${CHANGES})`).waitFor();
  const changes = panel.getByRole("list", { name: "Changes" });
  const rendered = await changes.getByRole("listitem").count();
  assert.ok(rendered > 10 && rendered < WINDOW_AT_MOST, `${rendered} rows rendered`);

  await scroll(changes, "end");
  const last = `src/part-${pad(CHANGES - 1)}.ts`;
  await changes.getByRole("button", { name: last }).click();
  // The list keeps its place when it refreshes; the headings are at its top.
  await changes.getByRole("button", { name: last }).waitFor({ state: "detached" });
  await scroll(changes, "start");
  await panel.getByText("Staged (1)").waitFor();
  await panel.getByText(`Modified (${CHANGES - 1})`).waitFor();
  assert.equal(repo.git("diff", "--cached", "--name-only").trim(), last);
});
