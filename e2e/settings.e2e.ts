// The settings dialog against the real sidecar: a provider connected from its section and used
// for a prompt, appearance and language that outlive a reload, and a backup made from its
// section, then restored through the sidecar.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { FakeProvider } from "./support/fakeProvider.js";
import { closeSettings, openSettingsSection, settingsDialog } from "./support/settings.js";
import { Sidecar, sidecarCall } from "./support/sidecar.js";
import { newSession, rows, sendPrompt, streamingRow } from "./support/thread.js";

let sidecar: Sidecar;
let provider: FakeProvider;
let browser: Browser;
let page: Page;

before(async () => {
  sidecar = await Sidecar.start();
  provider = await FakeProvider.start();
  browser = await openBrowser();
  await browser.context.addInitScript(() => localStorage.setItem("velmora.desktop.setupCompleted", "true"));
  page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  await page.locator("#main-layout").waitFor();
  // Backups made in the background stay out of what the test reads.
  await call("PATCH", "/config", { autobackup: false });
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await provider.close();
  await sidecar.dispose();
});

interface Backup {
  timestamp: number;
}
interface Session {
  id: string;
  title: string;
}

const call = <T = unknown>(method: string, path: string, body?: unknown) =>
  sidecarCall<T>(sidecar, method, path, body);

const dialog = () => settingsDialog(page);
const openSection = (label: string) => openSettingsSection(page, label);

test("a key and base URL set in the providers section connect the provider and carry a prompt from the composer", async () => {
  await openSection("Providers");
  const card = dialog().locator('li[data-provider="openai"]');
  await card.getByText("Noch keine Modelle geladen").waitFor();
  await card.getByRole("button", { name: "Konfigurieren" }).click();
  const configure = page.getByRole("dialog", { name: "Configure OpenAI / kompatibel" });
  await configure.getByLabel("API Key").fill("  sk-e2e-0123456789abcdef  ");
  await configure.getByLabel("Base URL").fill(provider.baseURL);
  await configure.getByRole("button", { name: "Speichern" }).click();
  await page.getByText("OpenAI / kompatibel gespeichert").waitFor();
  await configure.waitFor({ state: "detached" });
  await card.getByText("Verbunden").waitFor();
  await card.getByText("2 Modelle sichtbar").waitFor();
  assert.ok(await dialog().isVisible(), "the settings dialog stays open");

  const listed = provider.requests.filter((seen) => seen.path.endsWith("/models"));
  assert.equal(listed.at(-1)?.headers.authorization, "Bearer sk-e2e-0123456789abcdef");
  const config = await call<{ provider: Record<string, { options: Record<string, string> }> }>(
    "GET",
    "/config",
  );
  assert.equal(config.provider.openai.options.baseURL, provider.baseURL);
  assert.doesNotMatch(JSON.stringify(config), /sk-e2e/, "the key is never answered");
  const catalog = await call<{ all: { id: string; models: object }[] }>("GET", "/provider");
  const openai = catalog.all.find((entry) => entry.id === "openai");
  assert.deepEqual(Object.keys(openai?.models ?? {}), ["fake-model", "fake-model-large"]);

  // Saving again without touching the key keeps it.
  await card.getByRole("button", { name: "Konfigurieren" }).click();
  await configure.getByRole("button", { name: "Speichern" }).click();
  await configure.waitFor({ state: "detached" });

  const session = await call<Session>("POST", "/session", { title: "Prompt" });
  const stream = await call<string>("POST", `/session/${session.id}/message`, {
    agent: "build",
    model: { providerID: "openai", modelID: "fake-model-large" },
    parts: [{ type: "text", text: "Hallo" }],
  });
  assert.match(stream, /Hello from the fake provider\./);
  const completion = provider.completions.at(-1);
  assert.equal(completion?.headers.authorization, "Bearer sk-e2e-0123456789abcdef");
  assert.equal((completion?.body as { model: string }).model, "fake-model-large");
  await closeSettings(page);

  // The composer offers the models the provider reported; the one picked carries the prompt.
  await newSession(page);
  await page.getByRole("combobox", { name: "Select provider" }).selectOption("openai");
  const models = page.getByRole("combobox", { name: "Select model" });
  assert.deepEqual(await models.locator("option:not([value=''])").allTextContents(), [
    "fake-model",
    "fake-model-large",
  ]);
  await models.selectOption("fake-model-large");
  provider.script({ pieces: ["Antwort ", "aus dem ", "Composer."] });
  const sent = provider.completions.length;
  await sendPrompt(page, "Hallo aus dem Composer");
  await rows(page, "assistant").getByText("Antwort aus dem Composer.").waitFor();
  await streamingRow(page).waitFor({ state: "detached" });
  assert.equal(provider.completions.length, sent + 1);
  const fromComposer = provider.completions.at(-1);
  assert.equal(fromComposer?.headers.authorization, "Bearer sk-e2e-0123456789abcdef");
  assert.equal((fromComposer?.body as { model: string }).model, "fake-model-large");
});

test("language, theme, density and font size are applied at once and after a reload", async () => {
  await openSection("General");
  await dialog().getByRole("combobox", { name: "Language" }).selectOption("de");
  await dialog().getByRole("heading", { name: "Allgemein" }).waitFor();
  await dialog()
    .getByRole("button", { name: /Atelier Noir/ })
    .click();
  await dialog()
    .getByRole("radio", { name: /Großzügig/ })
    .check();
  const slider = dialog().getByRole("slider");
  await slider.focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await dialog().getByText("Schriftgröße der Oberfläche: 18px").waitFor();

  const applied = () =>
    page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      mode: document.documentElement.dataset.mode,
      density: document.documentElement.dataset.density,
      size: document.documentElement.style.fontSize,
    }));
  const expected = { theme: "atelier-noir", mode: "dark", density: "spacious", size: "18px" };
  assert.deepEqual(await applied(), expected);

  await page.reload();
  await page.locator("#main-layout").waitFor();
  assert.deepEqual(await applied(), expected);
  await openSection("General");
  await dialog().getByRole("heading", { name: "Allgemein" }).waitFor();
  assert.equal(await dialog().getByRole("slider").inputValue(), "18");
  assert.equal(
    await dialog()
      .getByRole("button", { name: /Atelier Noir/ })
      .getAttribute("aria-pressed"),
    "true",
  );
  assert.ok(
    await dialog()
      .getByRole("radio", { name: /Großzügig/ })
      .isChecked(),
  );
  assert.equal(await dialog().getByRole("combobox", { name: "Sprache" }).inputValue(), "de");
  await closeSettings(page);
});

test("a backup made in the backup section comes first, and restoring it brings back that moment", async () => {
  await call("POST", "/session", { title: "Vorher" });
  await openSection("Backup");
  await dialog().getByText("Noch keine Backups gefunden.").waitFor();
  await dialog().getByRole("button", { name: "Backup jetzt ausführen" }).click();
  await page.getByText("Backup gestartet.").waitFor();

  const [newest] = await call<Backup[]>("GET", "/backup/list");
  const shown = await page.evaluate((ms) => new Date(ms).toLocaleString(), newest.timestamp);
  const rows = dialog().getByRole("list", { name: "Letzte Backups" }).getByRole("listitem");
  await rows.first().getByText(shown).waitFor();
  await dialog().getByText("just now").waitFor();
  assert.equal(await rows.count(), 1);

  await call("POST", "/session", { title: "Nachher" });
  const restored = await call<{ success: boolean; safety_backup: Backup }>("POST", "/backup/restore", {
    timestamp: new Date(newest.timestamp).toISOString(),
  });
  assert.equal(restored.success, true);
  const titles = (await call<Session[]>("GET", "/session")).map((session) => session.title);
  assert.ok(titles.includes("Vorher"), titles.join(", "));
  assert.ok(!titles.includes("Nachher"), titles.join(", "));

  // The safety copy made before the restore is the newest backup now.
  await openSection("About");
  await openSection("Backup");
  const safety = await page.evaluate((ms) => new Date(ms).toLocaleString(), restored.safety_backup.timestamp);
  await rows.first().getByText(safety).waitFor();
  assert.equal(await rows.count(), 2);
  await closeSettings(page);
});
