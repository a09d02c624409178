// The conversation workspace against the real sidecar: projects opened through the folder
// picker (answered by the test), sessions made, renamed, forked and deleted in their groups,
// the AI character, the knowledge memory, and a first start through the setup wizard.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";

let sidecar: Sidecar;
const folders = realpathSync(mkdtempSync(join(tmpdir(), "velmora-workspace-")));

function folder(name: string): string {
  const path = join(folders, name);
  mkdirSync(path, { recursive: true });
  return path;
}

interface StoredSession {
  id: string;
  title: string;
  directory: string;
  parentID?: string;
}

async function call<T>(path: string, init: RequestInit = {}): Promise<T> {
  const auth = Buffer.from(`${sidecar.username}:${sidecar.password}`).toString("base64");
  const response = await fetch(sidecar.url + path, {
    ...init,
    headers: { Authorization: `Basic ${auth}`, "Content-Type": "application/json", ...init.headers },
  });
  assert.ok(response.ok, `${path}: ${response.status}`);
  return (await response.json()) as T;
}

const stored = () => call<StoredSession[]>("/experimental/session?limit=500");

before(async () => {
  sidecar = await Sidecar.start();
});

after(async () => {
  await sidecar.dispose();
  rmSync(folders, { recursive: true, force: true });
});

async function withPage(
  options: { firstRun?: boolean },
  body: (page: Page, browser: Browser) => Promise<void>,
) {
  const browser = await openBrowser();
  try {
    const page = await openPage(browser, { label: "main", server: serverConfig(sidecar), ...options });
    await body(page, browser);
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.dispose();
  }
}

const answerPicker = (page: Page, path: string | null) =>
  page.evaluate((chosen) => window.__standIn!.answerPicker(chosen), path);

test("projects and sessions: open, create, rename, fork and delete, grouped by folder", async () => {
  // A folder beyond Latin-1 travels percent-encoded and comes back as the session's folder.
  const site = folder("项目 Zoë/site");
  const loose = folder("scratch");
  await call("/session", {
    method: "POST",
    body: JSON.stringify({ title: "Loose notes" }),
    headers: { "x-velmora-directory": encodeURIComponent(loose) },
  });

  await withPage({}, async (page) => {
    const sidebar = page.getByLabel("Sidebar");
    await sidebar
      .getByRole("region", { name: "Ohne Projekt", exact: true })
      .getByText("Loose notes")
      .waitFor();

    await sidebar.getByRole("button", { name: "Projekt öffnen" }).click();
    await answerPicker(page, site);
    const project = sidebar.getByRole("region", { name: "site", exact: true });
    await project.getByText("Noch keine Chats").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__standIn!.pickerCalls), [
      { directory: true, multiple: false },
    ]);

    await sidebar.getByRole("button", { name: "Neue Session" }).click();
    await project.getByRole("listitem", { name: "New session", exact: true }).waitFor();
    let sessions = await stored();
    const made = sessions.find((session) => session.title === "New session")!;
    assert.equal(made.directory, site);

    // Rename inline: Enter saves once.
    const row = project.getByRole("listitem", { name: "New session", exact: true });
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Umbenennen" }).click();
    const field = project.getByRole("textbox", { name: "Titel" });
    await field.fill("Checkout flow");
    await field.press("Enter");
    await project.getByRole("listitem", { name: "Checkout flow", exact: true }).waitFor();
    sessions = await stored();
    assert.equal(sessions.find((session) => session.id === made.id)?.title, "Checkout flow");

    // Fork: the copy lands in the same project and becomes the active session.
    const renamed = project.getByRole("listitem", { name: "Checkout flow", exact: true });
    await renamed.hover();
    await renamed.getByRole("button", { name: "Session-Menü" }).click();
    await page.getByRole("menuitem", { name: "Fork" }).click();
    const forked = project.getByRole("listitem", { name: "Checkout flow (fork)", exact: true });
    await forked.waitFor();
    assert.equal(await forked.getAttribute("aria-current"), "true");
    sessions = await stored();
    const copy = sessions.find((session) => session.parentID === made.id)!;
    assert.equal(copy.directory, site);

    // Delete behind the strip.
    await renamed.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Löschen" }).click();
    await renamed.getByText("Session löschen?").waitFor();
    await renamed.getByRole("button", { name: "Ja" }).click();
    await renamed.waitFor({ state: "detached" });
    sessions = await stored();
    assert.deepEqual(sessions.map((session) => session.title).sort(), [
      "Checkout flow (fork)",
      "Loose notes",
    ]);
    assert.deepEqual(
      await sidebar
        .getByRole("region")
        .evaluateAll((groups) => groups.map((group) => group.getAttribute("aria-label"))),
      ["site", "Ohne Projekt"],
    );

    // A search for the loose session leaves only its group.
    await sidebar.getByPlaceholder("Sessions durchsuchen…").fill("loose");
    await sidebar.getByRole("region", { name: "site", exact: true }).waitFor({ state: "detached" });
    await sidebar.getByRole("button", { name: "Suche leeren" }).click();
    await sidebar.getByRole("region", { name: "site", exact: true }).waitFor();
  });
});

test("the character reaches the status bar and the system prompt; the memory remembers and forgets", async () => {
  await withPage({}, async (page) => {
    const bar = page.getByLabel("Status bar");
    await bar.getByRole("button", { name: "◈ Standard" }).click();
    const picker = page.getByRole("dialog", { name: "AI Character" });
    await picker.getByRole("button", { name: /Professional/ }).click();
    await picker.waitFor({ state: "detached" });
    await bar.getByRole("button", { name: "◈ Professional" }).waitFor();
    assert.equal((await call<{ character?: string }>("/config")).character, "professional");

    await page
      .getByRole("navigation", { name: "Bereiche" })
      .getByRole("button", { name: /Neural/ })
      .click();
    const neural = page.locator('[data-panel="Neural"]');
    await neural.getByText("Formal, business-level language").waitFor();
    const preview = neural.getByLabel("System-Prompt");
    await preview.getByText(/You communicate formally and professionally/).waitFor();

    await neural.getByRole("combobox", { name: "Typ" }).selectOption("preference");
    await neural.getByPlaceholder("Was soll Velmora langfristig behalten?").fill("Antworten kurz halten");
    await neural.getByRole("button", { name: "Eintrag speichern" }).click();
    const entries = neural.getByRole("list", { name: "Wissenseinträge" });
    await entries.getByText("Antworten kurz halten").waitFor();
    await neural.getByText("preference: 1").waitFor();
    await preview.getByText(/- Antworten kurz halten/).waitFor();

    await entries.getByRole("button", { name: "Vergessen" }).click();
    await page.getByText("Eintrag vergessen: Antworten kurz halten").waitFor();
    await neural.getByText("Noch keine Einträge vorhanden.").waitFor();
    const memory = await call<Record<string, unknown[]>>("/knowledge");
    assert.deepEqual(memory.preferences, []);
  });
});

test("a first start walks the wizard and writes each choice where it belongs", async () => {
  const home = folder("home/dev/shop");
  await withPage({ firstRun: true }, async (page) => {
    const wizard = page.getByRole("dialog", { name: "Command Center einrichten" });
    const next = wizard.getByRole("button", { name: "Weiter" });
    await next.click();
    await wizard.getByText("Provider verbinden").waitFor();
    await next.click();
    await next.click();
    await page.getByText("Bitte wähle einen Projektordner aus.").waitFor();
    await wizard.getByRole("button", { name: "Ordner auswählen" }).click();
    await answerPicker(page, home);
    await wizard.getByText(home).waitFor();
    await next.click();
    await wizard.getByRole("button", { name: /Terminal Field/ }).click();
    await wizard.getByRole("button", { name: /Schwäbisch/ }).click();
    await next.click();
    await wizard.getByText("Telegram-Bridge direkt mitstarten").waitFor();
    await next.click();
    await wizard.getByRole("button", { name: "Fertig" }).click();

    await page.getByText("Velmora ist eingerichtet.").waitFor();
    await wizard.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("velmora.theme")), "terminal-field");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "terminal-field");
    assert.equal(await page.evaluate(() => localStorage.getItem("velmora.desktop.setupCompleted")), "true");
    assert.equal((await call<{ character?: string }>("/config")).character, "schwaebisch");
    await page.getByLabel("Sidebar").getByRole("region", { name: "shop", exact: true }).waitFor();
    await page.getByLabel("Status bar").getByRole("button", { name: "◈ Schwaebisch" }).waitFor();
  });
});
