// The file explorer against the real sidecar on a temporary folder: create, rename and delete
// entries from the context menu, on a row or on the opened folder itself, and see every
// refusal said plainly.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, standInLog, type Browser } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";
import { Workspace } from "./support/workspace.js";

let sidecar: Sidecar;
let browser: Browser;
let page: Page;
let folder: Workspace;

before(async () => {
  folder = new Workspace({ "notes.txt": "first notes\n", "src/main.ts": "console.log(1);\n" });
  sidecar = await Sidecar.start();
  browser = await openBrowser();
  page = await openPage(browser, {
    label: "main",
    server: serverConfig(sidecar),
    answers: { "plugin:dialog|open": folder.root, open_path: null },
  });
  await page.locator("#main-layout").waitFor();
  await page.getByRole("tab", { name: "Files" }).click();
  await page.getByRole("button", { name: "Open folder" }).click();
  await tree()
    .getByRole("button", { name: /^notes\.txt/ })
    .waitFor();
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await sidecar.dispose();
  folder.dispose();
});

const tree = () => page.getByRole("list", { name: "Folder tree" });
const row = (name: string) =>
  tree().getByRole("button", { name: new RegExp(`^${name.replace(".", "\\.")}`) });

/** Picks a menu entry on a row, answering its prompt or confirmation with `answer`. */
async function menu(name: string, action: string, answer?: string) {
  if (answer !== undefined) page.once("dialog", (dialog) => void dialog.accept(answer));
  await row(name).click({ button: "right" });
  await page.getByRole("menuitem", { name: action }).click();
}

const toast = (text: string) => page.locator("[data-sonner-toast]", { hasText: text }).first().waitFor();

test("previews a file and creates a new one beside it", async () => {
  await row("notes.txt").click();
  await page.getByLabel("Preview").getByText("first notes").waitFor();
  await menu("notes.txt", "New File", "  todo.md ");
  await toast("File created");
  await row("todo.md").waitFor();
  assert.equal(folder.read("todo.md"), "");
});

test("creating over an existing file and renaming onto one are refused, and nothing is lost", async () => {
  await menu("notes.txt", "New File", "notes.txt");
  await toast("Could not create file: notes.txt already exists");
  await menu("todo.md", "Rename", "notes.txt");
  await toast("Could not rename: notes.txt already exists");
  await menu("todo.md", "Rename", "../escape.md");
  await toast('Could not rename: a name may not contain "/", "\\" or NUL');
  assert.equal(folder.read("notes.txt"), "first notes\n");
  assert.ok(existsSync(folder.path("todo.md")));
  assert.ok(!existsSync(folder.path("../escape.md")));
});

test("makes a folder, renames a file and deletes only what is empty", async () => {
  await menu("notes.txt", "New Folder", "docs");
  await toast("Folder created");
  await menu("todo.md", "Rename", "plan.md");
  await toast("Renamed");
  await row("plan.md").waitFor();
  assert.ok(existsSync(folder.path("plan.md")));

  await menu("src", "Delete", "");
  await toast("Could not delete: the folder src is not empty");
  assert.ok(existsSync(folder.path("src/main.ts")));
  await menu("docs", "Delete", "");
  await toast("Deleted");
  await row("notes.txt").click();
  await menu("notes.txt", "Delete", "");
  await page.getByText("Select a file").waitFor();
  assert.ok(!existsSync(folder.path("docs")));
  assert.ok(!existsSync(folder.path("notes.txt")));
});

test("reveals the folder that holds an entry", async () => {
  await row("src").click();
  await row("main.ts").waitFor();
  await menu("main.ts", "Reveal in Finder");
  await page.waitForFunction(() => window.__standIn!.log.answered.some((call) => call.cmd === "open_path"));
  const reveals = (await standInLog(page)).answered.filter((call) => call.cmd === "open_path");
  assert.deepEqual(
    reveals.map((call) => call.args),
    [{ path: folder.path("src"), appName: null }],
  );
});

/** Opens the menu away from the rows: on the root line, or below the last row. */
async function rootMenu(where: "root line" | "empty area", action: string, answer: string) {
  page.once("dialog", (dialog) => void dialog.accept(answer));
  if (where === "root line") {
    await page.getByTitle(folder.root, { exact: true }).click({ button: "right" });
  } else {
    const area = page.getByTestId("tree-area");
    const box = (await area.boundingBox())!;
    await area.click({ button: "right", position: { x: box.width / 2, y: box.height - 4 } });
  }
  await page.getByRole("menuitem", { name: action }).click();
}

test("the root line and the empty area add to the opened folder, also when it holds only folders or nothing", async () => {
  // The top holds only the folder src.
  await menu("plan.md", "Delete", "");
  await toast("Deleted");
  await rootMenu("empty area", "New File", "top.txt");
  await toast("File created");
  await row("top.txt").waitFor();
  assert.equal(folder.read("top.txt"), "");

  await page.getByTitle(folder.root, { exact: true }).click({ button: "right" });
  assert.ok(await page.getByRole("menuitem", { name: "Delete" }).isDisabled(), "the root stays");
  assert.ok(await page.getByRole("menuitem", { name: "Rename" }).isDisabled());
  await page.getByText("Select a file").click();

  for (const name of ["top.txt", "main.ts", "src"]) {
    await menu(name, "Delete", "");
    await row(name).waitFor({ state: "detached" });
  }
  await page.getByText("Open a folder to start").waitFor();
  await rootMenu("empty area", "New Folder", "first");
  await toast("Folder created");
  await rootMenu("root line", "New File", "readme.md");
  await row("readme.md").waitFor();
  assert.ok(existsSync(folder.path("first")));
  assert.equal(folder.read("readme.md"), "");
});
