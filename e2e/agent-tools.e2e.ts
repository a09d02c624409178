// The agent in the thread against the real sidecar and a scripted OpenAI-compatible provider:
// a build-mode reply whose tool chip goes from running to completed, and the goal card of an
// auto run.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, WAIT_MS, type Browser } from "./support/browser.js";
import { FakeProvider } from "./support/fakeProvider.js";
import { Sidecar } from "./support/sidecar.js";
import {
  newSession,
  rows,
  sendPrompt,
  sidecarFetch,
  streamingRow,
  useFakeProvider,
} from "./support/thread.js";

let sidecar: Sidecar;
let provider: FakeProvider;
let browser: Browser;
let page: Page;
const project = realpathSync(mkdtempSync(join(tmpdir(), "velmora-agent-")));
const signals = realpathSync(mkdtempSync(join(tmpdir(), "velmora-agent-signal-")));
const sessionIds: Record<string, string> = {};

async function call<T>(path: string, init: RequestInit = {}): Promise<T> {
  const response = await sidecarFetch(sidecar, path, init);
  assert.ok(response.ok, `${path}: ${response.status} ${await response.clone().text()}`);
  return (await response.json()) as T;
}

interface StoredPart {
  type?: string;
  state?: { status?: string };
}

/** Resolves once `check` holds, polling the sidecar. */
async function until(check: () => Promise<boolean>, what: string): Promise<void> {
  const end = Date.now() + WAIT_MS;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`${what}: not within ${WAIT_MS} ms`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

const sidebarSession = (title: string) =>
  page.getByLabel("Sidebar").getByRole("listitem", { name: title, exact: true });

/** Makes a session of the sidebar active; `ready` waits until its composer can send. */
async function openSession(title: string, ready = true): Promise<void> {
  await sidebarSession(title).click();
  await page.waitForFunction(
    (current) => document.querySelector("[aria-current=true]")?.textContent?.includes(current),
    title,
  );
  await page.locator("[data-component=thread-pane]").waitFor();
  if (ready) await page.locator('select[title="Select model"]:not([disabled])').waitFor();
}

before(
  async () => {
    provider = await FakeProvider.start();
    sidecar = await Sidecar.start();
    await useFakeProvider(sidecar, provider);
    await call("/config", { method: "PATCH", body: JSON.stringify({ max_iterations: 1, max_turns: 20 }) });
    for (const title of ["Agent run", "Elsewhere"]) {
      const made = await call<{ id: string }>("/session", {
        method: "POST",
        body: JSON.stringify({ title }),
        headers: { "x-velmora-directory": encodeURIComponent(project) },
      });
      sessionIds[title] = made.id;
    }
    browser = await openBrowser();
    page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
    await page.locator("#main-layout").waitFor();
  },
  { timeout: 180_000 },
);

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await sidecar.dispose();
  await provider.close();
  rmSync(project, { recursive: true, force: true });
  rmSync(signals, { recursive: true, force: true });
});

test("a build-mode reply shows its tool chip running, then completed", { timeout: 180_000 }, async () => {
  const signal = join(signals, "go");
  // The command runs until the test lets it end, so the call is seen while it runs.
  const command = `while [ ! -e '${signal}' ]; do sleep 0.05; done; echo built > result.txt; echo built`;
  provider.script(
    {
      pieces: ["Running the build."],
      toolCalls: [{ id: "call_1", name: "run", arguments: JSON.stringify({ command, timeout: 120 }) }],
    },
    { pieces: ["The build ", "passed."] },
  );
  await openSession("Agent run");
  await page.getByTitle("Switch to build mode").click();
  await sendPrompt(page, "Build the project");

  const id = sessionIds["Agent run"];
  const toolStates = async () => {
    const messages = await call<{ parts?: StoredPart[] }[]>(`/session/${id}/message`);
    return messages.flatMap((message) => message.parts ?? []).filter((part) => part.type === "tool");
  };
  await until(
    async () => (await toolStates()).some((part) => part.state?.status === "running"),
    "the running command",
  );

  // The thread loads the session's stored messages whenever it becomes active again.
  // While the reply runs the composer offers Stop, so the sessions are opened without waiting
  // for it to be ready.
  await openSession("Elsewhere", false);
  await page.getByText("Sende eine Nachricht, um loszulegen.").waitFor();
  await openSession("Agent run", false);
  const chip = rows(page, "assistant").locator("[data-component=tool-chip]");
  await rows(page, "assistant").locator("[data-component=tool-chip][data-status=running]").waitFor();
  assert.match((await chip.textContent()) ?? "", /run/);

  writeFileSync(signal, "");
  await rows(page, "assistant").getByText("The build passed.").waitFor();
  await streamingRow(page).waitFor({ state: "detached" });
  await rows(page, "assistant").locator("[data-component=tool-chip][data-status=completed]").waitFor();
  assert.equal(await chip.count(), 1);
  assert.ok(existsSync(join(project, "result.txt")), "the command ran in the session's folder");

  // The command's output went back to the model with its call.
  const second = provider.completions.at(-1)!.body as { messages: { role: string; content: unknown }[] };
  const result = second.messages.find((message) => message.role === "tool");
  assert.match(JSON.stringify(result?.content), /built/);
  const stored = (await toolStates()).at(0)?.state as { status?: string; output?: string };
  assert.equal(stored.status, "completed");
  assert.equal(stored.output, "built\n[exit code 0]");
});

test("an auto run ends with its goal card completed", { timeout: 180_000 }, async () => {
  provider.script(
    { pieces: ["1. Write ", "the notes."] },
    { pieces: ["Notes written."] },
    { pieces: ["Checked."] },
    { pieces: ["Reads well."] },
    { pieces: ["Nothing unsafe."] },
    { pieces: ["The release notes are done."] },
    { pieces: [JSON.stringify({ verdict: "met", reason: "The notes exist." })] },
  );
  await newSession(page);
  await page.getByTitle("Switch to auto mode").click();
  await sendPrompt(page, "Write the release notes");

  const card = page.locator("[data-component=goal-card]");
  await card.getByText("Abgeschlossen").waitFor();
  await streamingRow(page).waitFor({ state: "detached" });
  const pills = await card.locator("span").allTextContents();
  assert.deepEqual(pills, ["DONE", "Abgeschlossen", "Iteration 1/1", "Turns 7/20"]);
  await card.getByText("Write the release notes").waitFor();
  await card.getByText("The notes exist.").waitFor();
  await rows(page, "assistant").getByText("The release notes are done.").waitFor();
  // The evaluator's verdict belongs to the workflow, not to the reply.
  assert.doesNotMatch((await rows(page, "assistant").allTextContents()).join("\n"), /verdict/);
});
