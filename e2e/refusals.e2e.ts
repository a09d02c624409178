// Refusals against the real sidecar say why: the sidecar's reason reaches the user through the
// status text the request layer shows, in the settings, the git panel, the schedule form, the
// remote panel and the thread. The sidecar's PATH holds git alone, so that Tailscale is
// missing as it is on a machine without it, and no git identity is configured anywhere.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { FakeProvider } from "./support/fakeProvider.js";
import { closeSettings, openSettingsSection, settingsDialog } from "./support/settings.js";
import { Sidecar } from "./support/sidecar.js";
import { newSession, rows, useFakeProvider } from "./support/thread.js";
import { Workspace } from "./support/workspace.js";

let programs: string;
let sidecar: Sidecar;
let provider: FakeProvider;
let browser: Browser;
let page: Page;
let repo: Workspace;

before(
  async () => {
    programs = mkdtempSync(join(tmpdir(), "velmora-path-"));
    symlinkSync(
      execFileSync("sh", ["-c", "command -v git"], { encoding: "utf8" }).trim(),
      join(programs, "git"),
    );
    // A repository whose first commit named its author on the command line alone.
    repo = new Workspace({ "notes.txt": "first\n" });
    repo.git("init", "-q", "-b", "main");
    repo.git("add", ".");
    const author = [
      "-c",
      "user.name=Ana Test",
      "-c",
      "user.email=ana@example.org",
      "-c",
      "commit.gpgsign=false",
    ];
    repo.git(...author, "commit", "-q", "-m", "First");
    // Git must not guess an identity from the machine's name either.
    repo.git("config", "user.useConfigOnly", "true");
    repo.write("notes.txt", "second\n");
    sidecar = await Sidecar.start({ PATH: programs });
    provider = await FakeProvider.start();
    await useFakeProvider(sidecar, provider);
    browser = await openBrowser();
    await browser.context.addInitScript(() => localStorage.setItem("velmora.desktop.setupCompleted", "true"));
    page = await openPage(browser, {
      label: "main",
      server: serverConfig(sidecar),
      answers: { "plugin:dialog|open": repo.root },
    });
    await page.locator("#main-layout").waitFor();
  },
  { timeout: 180_000 },
);

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await provider.close();
  await sidecar.dispose();
  repo.dispose();
  rmSync(programs, { recursive: true, force: true });
});

/** Waits for the toast of exactly this text. */
const toast = (text: string) =>
  page.locator("[data-sonner-toast]").getByText(text, { exact: true }).waitFor();

const rightTab = (name: string) => page.getByRole("tab", { name }).click();

test("a provider saved with a base URL without a scheme says what is wrong with it", async () => {
  await openSettingsSection(page, "Providers");
  await settingsDialog(page)
    .locator('li[data-provider="openai"]')
    .getByRole("button", { name: "Konfigurieren" })
    .click();
  const configure = page.getByRole("dialog", { name: "Configure OpenAI / kompatibel" });
  await configure.getByLabel("Base URL").fill("localhost:11434/v1");
  await configure.getByRole("button", { name: "Speichern" }).click();
  await toast("Sidecar 400: provider.openai.options.baseURL must be an http:// or https:// URL for /config");
  await configure.getByRole("button", { name: "Abbrechen" }).click();
  await closeSettings(page);
});

test("a commit without a git identity shows what git said", async () => {
  await rightTab("Git");
  await page.getByRole("button", { name: "Open directory" }).click();
  const panel = page.locator('[data-panel="Git"]');
  await panel.getByRole("button", { name: "Git", exact: true }).click();
  await panel.getByText("Modified (1)").waitFor();
  await panel.getByRole("button", { name: "notes.txt" }).click();
  await panel.getByText("Staged (1)").waitFor();
  const message = panel.getByPlaceholder("Commit message…");
  await message.fill("Second notes");
  await message.press("Enter");
  // Git's message of several lines, on one line and cut at a word.
  await toast(
    'Commit failed: Error: Sidecar 400: Author identity unknown *** Please tell me who you are. Run git config --global user.email "you@example.com" git config --global user.name "Your Name" to set... for /git/commit',
  );
  assert.equal(await message.inputValue(), "Second notes", "the message stays for another try");
});

test("a schedule with a minute out of range says which field is wrong", async () => {
  await rightTab("Agent");
  const panel = page.getByRole("tabpanel", { name: "Agent" });
  await panel
    .getByRole("tablist", { name: "Agent sub-tabs" })
    .getByRole("tab", { name: "Schedules" })
    .click();
  await panel.getByPlaceholder("Cron expression — e.g. 0 9 * * 1-5").fill("61 * * * *");
  await panel.getByPlaceholder("Description — what should the agent do?").fill("Hourly digest");
  await panel.getByRole("button", { name: "Add" }).click();
  await toast(
    "Error: Sidecar 400: Invalid cron expression: minute: 61 is out of range 0-59 for /agent/schedule",
  );
  assert.equal(
    await panel.getByPlaceholder("Description — what should the agent do?").inputValue(),
    "Hourly digest",
  );
});

test("a remote start without Tailscale says it is not installed", async () => {
  await rightTab("Remote");
  await page.getByText("Remote control is not running.").waitFor();
  await page.getByRole("button", { name: /^Remote \(Tailscale\)/ }).click();
  await page.getByRole("button", { name: "Start (remote)" }).click();
  await toast("Failed to start: Sidecar 503: Tailscale is not installed on this machine for /rc/start");
});

test(
  "a prompt over the message limit is refused with the limit it passed",
  { timeout: 180_000 },
  async () => {
    await newSession(page);
    // An image of 13 MiB travels as a data URL of over 17 MiB: past the 16 MiB a message may hold.
    await page
      .locator("[data-component=thread-pane] input[type=file]")
      .setInputFiles({ name: "scan.png", mimeType: "image/png", buffer: Buffer.alloc(13 << 20) });
    await page.getByText("scan.png").waitFor();
    await page.getByTitle("Send (Enter)").click();
    // The composer knows the sidecar's limit: it says which one was passed and keeps the file.
    const refusal = page.locator("[data-component=thread-pane]").getByRole("alert");
    await refusal.waitFor();
    assert.match(
      (await refusal.textContent()) ?? "",
      /^Zu groß zum Senden: Text und Anhänge ergeben zusammen 17\.\d MB, eine Nachricht darf höchstens 16\.0 MB enthalten\./,
    );
    await page.getByText("scan.png").waitFor();
    assert.equal(await rows(page, "user").count(), 0, "no message was made");
    assert.equal(provider.completions.length, 0, "nothing reached the provider");
  },
);
