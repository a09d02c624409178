/// <reference types="node" />
// The conversation thread in page tests: the real sidecar pointed at the scripted provider, a
// fresh session made active through the layout's "session.new", and prompts sent by typing.
import type { Page } from "playwright-core";
import type { FakeProvider } from "./fakeProvider.js";
import type { Sidecar } from "./sidecar.js";

/** The promise, or a failure naming `what` once `ms` have passed. */
export function within<T>(promise: Promise<T>, what: string, ms = 60_000): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export function sidecarFetch(sidecar: Sidecar, path: string, init: RequestInit = {}): Promise<Response> {
  const auth = Buffer.from(`${sidecar.username}:${sidecar.password}`).toString("base64");
  return fetch(sidecar.url + path, {
    ...init,
    headers: { Authorization: `Basic ${auth}`, "Content-Type": "application/json", ...init.headers },
  });
}

/** Points the sidecar's OpenAI-compatible provider at the fake one. */
export async function useFakeProvider(sidecar: Sidecar, provider: FakeProvider): Promise<void> {
  const response = await sidecarFetch(sidecar, "/config", {
    method: "PATCH",
    body: JSON.stringify({
      provider: { openai: { options: { baseURL: provider.baseURL, apiKey: "fake-key" } } },
    }),
  });
  if (!response.ok) throw new Error(`PATCH /config answered ${response.status}: ${await response.text()}`);
}

/** Creates a session and makes it active; resolves once the thread and its composer are ready. */
export async function newSession(page: Page): Promise<void> {
  const before = await page.evaluate(() => document.querySelector("[data-component=thread-pane]") !== null);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("menu-trigger", { detail: "session.new" })));
  await page.locator("[data-component=thread-pane]").waitFor();
  if (before) {
    // Another session was shown: wait until the new, empty one replaced it.
    await page.getByText("Sende eine Nachricht, um loszulegen.").waitFor();
  }
  await page.locator('select[title="Select model"]:not([disabled])').waitFor();
}

export const promptInput = (page: Page) => page.locator("[data-component=prompt-input]");
export const streamingRow = (page: Page) => page.locator("[data-component=streaming-row]");
export const rows = (page: Page, role?: string) =>
  page.locator(role ? `[data-component=message-row][data-role=${role}]` : "[data-component=message-row]");

/** The texts of the bubbles of a role's messages. */
export const bubbles = (page: Page, role: string) =>
  rows(page, role).locator("[data-component=bubble]").allTextContents();

export async function sendPrompt(page: Page, text: string): Promise<void> {
  await promptInput(page).fill(text);
  await promptInput(page).press("Enter");
}

/** Records every text the streaming row shows, so that a test can tell what ever appeared. */
export function recordStreaming(): void {
  const seen: string[] = [];
  (window as unknown as { __streamSeen: string[] }).__streamSeen = seen;
  new MutationObserver(() => {
    const row = document.querySelector("[data-component=streaming-row]");
    const text = row?.textContent ?? "";
    if (text && seen[seen.length - 1] !== text) seen.push(text);
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

export const streamingSeen = (page: Page) =>
  page.evaluate(() => (window as unknown as { __streamSeen: string[] }).__streamSeen.splice(0));

/** Records every streaming row that shows text, from now on. */
export const recordStreamingRows = (page: Page) =>
  page.evaluate(() => {
    const rows: Element[] = [];
    (window as unknown as { __streamRows: Element[] }).__streamRows = rows;
    new MutationObserver(() => {
      for (const row of Array.from(document.querySelectorAll("[data-component=streaming-row]")))
        if (row.textContent && !rows.includes(row)) rows.push(row);
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });

/** How many streaming rows `recordStreamingRows` saw, and whether the first is the stored reply now. */
export const streamingRowsKept = (page: Page) =>
  page.evaluate(() => {
    const seen = (window as unknown as { __streamRows: Element[] }).__streamRows;
    const stored = Array.from(
      document.querySelectorAll("[data-component=message-row][data-role=assistant]"),
    ).at(-1);
    return { rows: seen.length, same: seen[0] === stored };
  });
