// The code panel against the real sidecar on a temporary git repository: browse and open
// files, stage and commit a change, and find it in the history.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, standInLog, type Browser } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";
import { Workspace } from "./support/workspace.js";

let sidecar: Sidecar;
let browser: Browser;
let page: Page;
let repo: Workspace;

before(async () => {
  repo = new Workspace({
    "src/app.ts": "export const answer: number = 42;\n",
    "README.md": "# Demo\n",
    ".env": "KEY=1\n",
    "node_modules/x/index.js": "module.exports = 1;\n",
  });
  repo.commitAll("First commit");
  sidecar = await Sidecar.start();
  browser = await openBrowser();
  page = await openPage(browser, {
    label: "main",
    server: serverConfig(sidecar),
    answers: { "plugin:dialog|open": repo.root },
  });
  await page.locator("#main-layout").waitFor();
  await page.getByRole("tab", { name: "Git" }).click();
  await page.getByRole("button", { name: "Open directory" }).click();
  await page.getByRole("button", { name: "Switch" }).waitFor();
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await sidecar.dispose();
  repo.dispose();
});

const panel = () => page.locator('[data-panel="Git"]');

test("the tree lists the folder without hidden names and opens a file in a read-only tab", async () => {
  const tree = panel().getByRole("list", { name: "File tree" });
  await tree.getByRole("button", { name: "src" }).waitFor();
  assert.deepEqual(await tree.getByRole("button").allTextContents(), ["src", ".env6 B", "README.md7 B"]);
  assert.equal(
    await panel()
      .locator("span", { hasText: /^velmora-workspace-/ })
      .count(),
    1,
  );

  await tree.getByRole("button", { name: "src" }).click();
  await tree.getByRole("button", { name: /^app\.ts/ }).click();
  const editor = panel().locator(".cm-content");
  await editor.getByText("export const answer").waitFor();
  // The editor's TypeScript grammar is active and marks the code; the editor takes no typing.
  assert.equal(await panel().locator('.cm-content[data-language="typescript"]').count(), 1);
  assert.ok((await editor.locator("span").count()) > 0, "the code is highlighted");
  await editor.click();
  await page.keyboard.type("typed");
  assert.equal(repo.read("src/app.ts"), "export const answer: number = 42;\n");
  assert.equal((await editor.textContent())?.includes("typed"), false);
  const tabs = panel().getByRole("tablist", { name: "Open files" });
  assert.equal(await tabs.getByRole("tab").getAttribute("title"), repo.path("src/app.ts"));
});

test("a change is staged by click, committed with Enter and shown in the history", async () => {
  repo.write("src/app.ts", "export const answer: number = 43;\n");
  repo.write("notes.txt", "new\n");
  await panel().getByRole("button", { name: "Git", exact: true }).click();
  await panel().getByText("Modified (1)").waitFor();
  await panel().getByText("Untracked (1)").waitFor();
  assert.equal(await panel().getByLabel("Branch").textContent(), "main");

  await panel().getByRole("button", { name: "src/app.ts" }).click();
  await panel().getByText("Staged (1)").waitFor();
  await panel().getByRole("button", { name: "notes.txt" }).click();
  await panel().getByText("Staged (2)").waitFor();

  const message = panel().getByPlaceholder("Commit message…");
  await message.fill("Raise the answer");
  await message.press("Enter");
  await message.press("Enter");
  await page.getByText("Committed").waitFor();
  assert.equal(await message.inputValue(), "");
  assert.equal(repo.git("log", "--format=%s").trim(), "Raise the answer\nFirst commit");

  await panel().getByRole("button", { name: "History" }).click();
  const history = panel().getByRole("list", { name: "History" });
  await history.getByText("Raise the answer").waitFor();
  const hash = repo.git("rev-parse", "--short=7", "HEAD").trim();
  await history.getByText(hash).waitFor();
  assert.equal(await history.getByText("Ana Test").count(), 2);
  assert.equal(await panel().getByText("No diff loaded — switch to History tab to load.").count(), 1);
  assert.deepEqual(
    (await standInLog(page)).answered.map((call) => call.cmd),
    ["plugin:dialog|open"],
  );
});

test("a diff shows the changes coloured by line", async () => {
  repo.write("README.md", "# Demo\nMore\n");
  await panel().getByRole("button", { name: "History" }).click();
  const diff = panel().getByLabel("Diff");
  await diff.getByText("+More").waitFor();
  assert.match((await diff.getByText("+More").getAttribute("class")) ?? "", /text-green-400/);
  assert.match((await diff.getByText("--- a/README.md").getAttribute("class")) ?? "", /text-red-400/);
});
