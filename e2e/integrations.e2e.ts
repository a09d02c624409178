// The settings dialog's integrations against the real sidecar: an OAuth "code" sign-in through
// the page's prompts, MCP servers added from a preset and switched on, and the Telegram bridge
// started, tested and stopped against a fake Bot API.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import type { Dialog, Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, standInLog, WAIT_MS, type Browser } from "./support/browser.js";
import { FakeOAuth } from "./support/fakeOAuth.js";
import { FakeProvider } from "./support/fakeProvider.js";
import { FAKE_BOT_TOKEN, FakeTelegram } from "./support/fakeTelegram.js";
import { closeSettings, openSettingsSection, settingsDialog } from "./support/settings.js";
import { Sidecar, sidecarCall } from "./support/sidecar.js";

let sidecar: Sidecar;
let provider: FakeProvider;
let oauth: FakeOAuth;
let telegram: FakeTelegram;
let browser: Browser;
let page: Page;

const MCP_SERVER = fileURLToPath(new URL("./support/mcpServer.js", import.meta.url));

before(async () => {
  [provider, oauth, telegram] = await Promise.all([
    FakeProvider.start(),
    FakeOAuth.start(),
    FakeTelegram.start(),
  ]);
  // A sign-in method that only the sidecar's configuration file names, read at its start.
  sidecar = await Sidecar.reserve();
  const folder = join(sidecar.dataHome, "config", "velmora");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "velmora.json"),
    JSON.stringify({
      oauth: {
        deepseek: {
          label: "Anmeldung aus der Datei",
          authorizeURL: `${oauth.url}/authorize`,
          tokenURL: `${oauth.url}/token`,
          clientId: "velmora-file-test",
          redirect: "code",
          redirectURI: `${oauth.url}/show-code`,
        },
      },
    }),
  );
  await sidecar.start();
  browser = await openBrowser();
  page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  await page.locator("#main-layout").waitFor();
  await call("PATCH", "/config", {
    autobackup: false,
    provider: signedInProviders(),
    oauth: {
      mistral: {
        label: "Browser-Anmeldung",
        authorizeURL: `${oauth.url}/authorize`,
        tokenURL: `${oauth.url}/token`,
        clientId: "velmora-page-test",
        redirect: "code",
        redirectURI: `${oauth.url}/show-code`,
        instructions: "Melde dich im Browser an und kopiere den Code.",
        prompts: [
          {
            type: "select",
            key: "workspace",
            message: "Workspace wählen",
            options: [
              { label: "Privat", value: "personal" },
              { label: "Team", value: "team", hint: "not shown" },
            ],
          },
        ],
      },
    },
    mcp: { Probe: { type: "stdio", command: [process.execPath, MCP_SERVER] } },
    telegram: { baseURL: telegram.url },
  });
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await Promise.all([provider.close(), oauth.close(), telegram.close()]);
  await sidecar.dispose();
});

// The providers signed in by OAuth here stay pointed at the fake, so that no listing of their
// models goes to their public endpoints.
const signedInProviders = () => ({
  mistral: { options: { baseURL: provider.baseURL } },
  deepseek: { options: { baseURL: provider.baseURL } },
});

const call = <T = unknown>(method: string, path: string, body?: unknown) =>
  sidecarCall<T>(sidecar, method, path, body);

/** Asks `read` again until `done` holds for its answer. */
async function until<T>(read: () => Promise<T>, done: (value: T) => boolean): Promise<T> {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    assert.ok(Date.now() < deadline, `still ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const dialog = () => settingsDialog(page);
const openSection = (label: string) => openSettingsSection(page, label);

test("an OAuth code sign-in runs through the prompts and connects the provider", async () => {
  // The sidecar's answer to the start, read on its way to the page (a prompt blocks the page).
  let authorizationURL = "";
  await page.route("**/provider/mistral/oauth/authorize", async (route) => {
    const response = await route.fetch();
    authorizationURL = ((await response.json()) as { url: string }).url;
    await route.fulfill({ response });
  });
  await openSection("OAuth");
  const card = dialog().locator('li[data-oauth="mistral-1"]');
  await card.getByText("Browser-Anmeldung").waitFor();
  await card.getByText("Noch nicht verbunden.").waitFor();

  const asked: { message: string; preset: string }[] = [];
  const answer = async (prompt: Dialog) => {
    asked.push({ message: prompt.message(), preset: prompt.defaultValue() });
    if (asked.length === 1) return prompt.accept("team");
    const { code } = await oauth.visit(authorizationURL);
    return prompt.accept(code);
  };
  page.on("dialog", answer);
  try {
    await card.getByRole("button", { name: "Verbinden" }).click();
    await page.getByText("mistral verbunden.").waitFor();
    await card.getByText("Bereits verbunden.").waitFor();
  } finally {
    page.off("dialog", answer);
  }

  assert.deepEqual(asked, [
    { message: "Workspace wählen\npersonal: Privat\nteam: Team", preset: "personal" },
    {
      message: "Melde dich im Browser an und kopiere den Code.\n\nAuthorization Code einfügen:",
      preset: "",
    },
  ]);
  await page.unroute("**/provider/mistral/oauth/authorize");
  assert.deepEqual(
    (await standInLog(page)).opened,
    [authorizationURL],
    "the browser is sent to the authorization",
  );
  const authorization = oauth.authorizations.at(-1)!;
  assert.equal(authorization.workspace, "team");
  assert.equal(authorization.code_challenge_method, "S256");
  assert.equal(oauth.tokenRequests.length, 1);
  assert.ok(oauth.tokenRequests[0].code_verifier.length >= 43, "the verifier goes with the code");
  const listed = provider.requests.filter((seen) => seen.path.endsWith("/models"));
  assert.equal(listed.at(-1)?.headers.authorization, `Bearer ${oauth.accessToken}`);
  assert.doesNotMatch(JSON.stringify(await call("GET", "/config")), new RegExp(oauth.accessToken));
  await closeSettings(page);
});

test("a sign-in method of the configuration file is listed and signs in", async () => {
  let authorizationURL = "";
  await page.route("**/provider/deepseek/oauth/authorize", async (route) => {
    const response = await route.fetch();
    authorizationURL = ((await response.json()) as { url: string }).url;
    await route.fulfill({ response });
  });
  await openSection("OAuth");
  const card = dialog().locator('li[data-oauth="deepseek-1"]');
  await card.getByText("Anmeldung aus der Datei").waitFor();
  const answer = async (prompt: Dialog) => prompt.accept((await oauth.visit(authorizationURL)).code);
  page.on("dialog", answer);
  try {
    await card.getByRole("button", { name: "Verbinden" }).click();
    await page.getByText("deepseek verbunden.").waitFor();
    await card.getByText("Bereits verbunden.").waitFor();
  } finally {
    page.off("dialog", answer);
  }
  await page.unroute("**/provider/deepseek/oauth/authorize");
  assert.equal(oauth.tokenRequests.at(-1)?.client_id, "velmora-file-test");
  await closeSettings(page);
});

type Listed = Record<string, { status: string; tools?: string[]; error?: string }>;

test("an MCP server is added from a preset, and a stored one is written and switched on and off", async () => {
  // A stored entry of an earlier version, without variables, switched off.
  await page.evaluate(
    ([command, script]) =>
      localStorage.setItem(
        "velmora.mcp.servers",
        JSON.stringify([
          {
            name: "Probe",
            type: "stdio",
            command,
            args: [script],
            id: "6f9b3c1e-1111-4aaa-8bbb-0123456789ab",
          },
        ]),
      ),
    [process.execPath, MCP_SERVER],
  );
  await openSection("MCP");
  await dialog().getByText("Configured (1)").waitFor();
  await dialog()
    .getByRole("button", { name: /Filesystem/ })
    .click();
  await page.getByText('Added "Filesystem"').waitFor();
  await dialog().getByText("Configured (2)").waitFor();
  await dialog().getByText("npx -y @modelcontextprotocol/server-filesystem ~/Documents").waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("velmora.mcp.servers") ?? "[]"));
  assert.deepEqual(
    stored.map((entry: object) => Object.keys(entry)),
    [
      ["name", "type", "command", "args", "env", "id", "enabled"],
      ["name", "type", "command", "args", "env", "id", "enabled"],
    ],
  );
  assert.equal(stored[1].enabled, true);
  // Adding writes the definition; only a switch connects.
  const added = await until(
    () => call<Listed>("GET", "/mcp"),
    (listed) => "Filesystem" in listed,
  );
  assert.deepEqual(added.Filesystem, { name: "Filesystem", status: "disabled" });

  await dialog().getByRole("switch", { name: "Enable Probe" }).click();
  await dialog().getByRole("switch", { name: "Disable Probe" }).waitFor();
  const connected = await until(
    () => call<Listed>("GET", "/mcp"),
    (listed) => listed.Probe.status !== "disabled",
  );
  assert.deepEqual(connected.Probe, { name: "Probe", status: "connected", tools: ["echo"] });

  await dialog().getByRole("switch", { name: "Disable Probe" }).click();
  await until(
    () => call<Listed>("GET", "/mcp"),
    (listed) => listed.Probe.status !== "connected",
  );
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("velmora.mcp.servers") ?? "[]"));
  assert.equal(kept[0].enabled, false);
  for (const name of ["Filesystem", "Probe"]) {
    await dialog()
      .getByRole("listitem")
      .filter({ hasText: name })
      .getByRole("button", { name: "Delete server" })
      .click();
  }
  await until(
    () => call<Listed>("GET", "/mcp"),
    (listed) => Object.keys(listed).length === 0,
  );
  await closeSettings(page);
});

test("a stdio server added through the form and switched on answers the agent's tool call", async () => {
  await call("PATCH", "/config", {
    provider: {
      ...signedInProviders(),
      openai: { options: { apiKey: "sk-page", baseURL: provider.baseURL } },
    },
  });
  await openSection("MCP");
  await dialog().getByRole("button", { name: "Add Server" }).click();
  const form = page.getByRole("dialog", { name: "Add MCP Server" });
  await form.getByLabel("Name").fill("Page Echo");
  await form.getByLabel("Command").fill(process.execPath);
  await form.getByLabel("Arguments (one per line)").fill(MCP_SERVER);
  await form.getByLabel("Environment variables (KEY=value, one per line)").fill("ECHO_MARK=page");
  await form.getByRole("button", { name: "Save" }).click();
  await page.getByText('Added "Page Echo"').waitFor();
  // Added enabled; switched off and on again, the switch connects the written definition.
  await dialog().getByRole("switch", { name: "Disable Page Echo" }).click();
  await dialog().getByRole("switch", { name: "Enable Page Echo" }).click();
  const listed = await until(
    () => call<Listed>("GET", "/mcp"),
    (servers) => servers["Page Echo"]?.status === "connected",
  );
  assert.deepEqual(listed["Page Echo"].tools, ["echo"]);
  const config = await call<{ mcp: Record<string, { env: Record<string, string> }> }>("GET", "/config");
  assert.notEqual(config.mcp["Page Echo"].env.ECHO_MARK, "page", "variables are answered masked");
  await closeSettings(page);

  provider.script(
    {
      toolCalls: [
        { id: "call_echo", name: "mcp_Page_Echo_echo", arguments: JSON.stringify({ text: "from the page" }) },
      ],
    },
    { pieces: ["Echoed."] },
  );
  const session = await call<{ id: string }>("POST", "/session", { title: "MCP echo" });
  await call("POST", `/session/${session.id}/message`, {
    agent: "build",
    model: { providerID: "openai", modelID: "fake-model" },
    parts: [{ type: "text", text: "Echo something" }],
  });
  const second = provider.completions.at(-1)!.body as { messages: { role: string; content: unknown }[] };
  const result = second.messages.find((message) => message.role === "tool");
  assert.equal(result?.content, "from the page");
});

test("the Telegram bridge starts, answers its chat through the model, tests and stops", async () => {
  await call("PATCH", "/config", {
    provider: {
      ...signedInProviders(),
      openai: { options: { apiKey: "sk-page", baseURL: provider.baseURL } },
    },
  });
  // The section lists providers with models; wait until the sidecar has the fake's listing.
  type Listing = { all: { id: string; models?: unknown }[] };
  const hasModels = (models: unknown) =>
    Array.isArray(models) ? models.length > 0 : !!models && Object.keys(models).length > 0;
  await until(
    () => call<Listing>("GET", "/provider"),
    (answer) => answer.all.some((entry) => entry.id === "openai" && hasModels(entry.models)),
  );
  await openSection("Telegram");
  const section = dialog();
  await section.getByText("Bridge gestoppt").waitFor();
  await section.getByText("Getrennt").waitFor();
  assert.equal(await section.getByRole("button", { name: "Stop" }).count(), 0);

  await section.getByLabel("Bot Token").fill(`  ${FAKE_BOT_TOKEN}  `);
  await section.getByLabel("Chat-ID").fill(" 4711 ");
  await section.getByLabel("Provider").selectOption("openai");
  assert.equal(await section.getByLabel("Modell").inputValue(), "fake-model");
  await section.getByRole("button", { name: "Bridge starten" }).click();
  await page.getByText("Telegram-Bridge gestartet.").waitFor();
  await section.getByText("Antwortet über das echte Backend als @velmora_page_bot").waitFor();
  await section.getByText("Verbunden", { exact: true }).waitFor();
  await section.getByRole("button", { name: "Neu starten" }).waitFor();

  telegram.push(4711, "Wie geht es?");
  await until(
    async () => telegram.sent.length,
    (count) => count > 0,
  );
  assert.deepEqual(telegram.sent[0], { chatId: "4711", text: "Hello from the fake provider." });
  assert.equal((provider.completions.at(-1)?.body as { model: string }).model, "fake-model");

  await section.getByRole("button", { name: "Test" }).click();
  await page.getByText("Testnachricht gesendet.").waitFor();
  assert.equal(telegram.sent.length, 2);
  assert.equal(telegram.sent[1].chatId, "4711");

  const status = await call<Record<string, unknown>>("GET", "/telegram/status");
  assert.equal(status.running, true);
  assert.equal(status.chatId, "4711");
  assert.equal(status.providerID, "openai");
  await section.getByRole("button", { name: "Stop" }).click();
  await page.getByText("Telegram-Bridge gestoppt.").waitFor();
  await section.getByText("Bridge gestoppt").waitFor();
  assert.equal(await section.getByRole("button", { name: "Stop" }).count(), 0);
  assert.equal(await section.getByLabel("Bot Token").inputValue(), `  ${FAKE_BOT_TOKEN}  `);

  const secret = FAKE_BOT_TOKEN.split(":")[1];
  assert.doesNotMatch(sidecar.output, new RegExp(secret), "the token is in no log line");
  assert.doesNotMatch(JSON.stringify(await call("GET", "/telegram/status")), new RegExp(secret));
  await closeSettings(page);
});
