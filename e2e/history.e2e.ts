// A long conversation against the real sidecar: after a reply the thread fetches only the new
// messages, scrolling pages earlier (and later) ones in without losing or doubling any, and a
// reply shows whole once rows far from the window were dropped.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page, Response } from "playwright-core";
import type { FakeProvider } from "./support/fakeProvider.js";
import { sidecarCall, type Sidecar } from "./support/sidecar.js";
import {
  bubbles,
  newSession,
  recordStreamingRows,
  rows,
  sendPrompt,
  streamingRow,
  streamingRowsKept,
  within,
} from "./support/thread.js";
import { openThreadPage } from "./support/threadPage.js";

let sidecar: Sidecar;
let provider: FakeProvider;
let page: Page;
let close: () => Promise<void>;

interface Stored {
  info: { id: string; role: string };
  parts: { type: string; text?: string }[];
}

before(
  async () => {
    ({ sidecar, provider, page, close } = await openThreadPage());
  },
  { timeout: 180_000 },
);

after(() => close());

/** Makes a session in the page and answers its id. */
async function shownSession(): Promise<string> {
  const made = page.waitForResponse((r) => r.request().method() === "POST" && r.url().endsWith("/session"));
  await newSession(page);
  return ((await (await made).json()) as { id: string }).id;
}

const stored = (id: string) => sidecarCall<Stored[]>(sidecar, "GET", `/session/${id}/message`);

/** The message fetches of a session the page makes, with what each answered. */
function recordFetches(id: string) {
  const seen: { query: string; count: number }[] = [];
  // A response is counted in the order it came; its body may still be on the way, and stop()
  // waits for every body, so that a page already showing a reply never outruns the record.
  const bodies: Promise<void>[] = [];
  const onResponse = (response: Response) => {
    const url = new URL(response.url());
    if (response.request().method() !== "GET" || url.pathname !== `/session/${id}/message`) return;
    url.searchParams.delete("directory");
    const entry = { query: url.searchParams.toString(), count: -1 };
    seen.push(entry);
    bodies.push(
      response.json().then((body) => {
        entry.count = (body as unknown[]).length;
      }),
    );
  };
  page.on("response", onResponse);
  return {
    seen,
    stop: async () => {
      page.off("response", onResponse);
      await Promise.all(bodies);
    },
  };
}

/** The ids of the rendered rows, in order. */
const renderedIds = () =>
  page.$$eval("[data-component=message-row][data-message-id]", (found) =>
    found.map((row) => row.getAttribute("data-message-id")!),
  );

/** The rendered rows must be one run of the stored list: in order, none missing or doubled. */
function assertRun(shown: string[], all: string[]): number {
  const at = all.indexOf(shown[0]);
  assert.ok(at >= 0, `${shown[0]} is stored`);
  assert.deepEqual(shown, all.slice(at, at + shown.length));
  return at;
}

async function replied(text: string): Promise<void> {
  await within(
    page.waitForFunction(
      (end) =>
        document.querySelector("[data-component=streaming-row]") === null &&
        Array.from(document.querySelectorAll("[data-component=message-row][data-role=assistant]"))
          .at(-1)
          ?.textContent?.includes(end) === true,
      text,
    ),
    `the reply ending "${text}"`,
  );
}

test("after a reply only the new messages are fetched", { timeout: 120_000 }, async () => {
  const id = await shownSession();
  const fetches = recordFetches(id);
  for (let index = 1; index <= 3; index++) {
    provider.script({ pieces: [`Reply ${index} `, "is whole."] });
    await sendPrompt(page, `Prompt ${index}`);
    await replied(`Reply ${index} is whole.`);
  }
  await fetches.stop();
  const ids = (await stored(id)).map((message) => message.info.id);
  // The first reply of a new session reads its newest page; each later one only its two messages.
  assert.deepEqual(fetches.seen, [
    { query: "limit=40", count: 2 },
    { query: `after=${ids[1]}`, count: 2 },
    { query: `after=${ids[3]}`, count: 2 },
  ]);
  assert.deepEqual(await renderedIds(), ids);
});

test(
  "scrolling through a long session brings every message in once and in order, and a reply still shows whole",
  { timeout: 240_000 },
  async () => {
    const id = await shownSession();
    provider.setFallback({ pieces: ["Stored ", "answer."] });
    for (let index = 0; index < 110; index++) {
      await sidecarCall(sidecar, "POST", `/session/${id}/message`, {
        agent: "build",
        model: { providerID: "openai", modelID: "fake-model" },
        parts: [{ type: "text", text: `Seeded ${index}` }],
      });
    }
    provider.script({ pieces: ["The newest ", "reply."] });
    await sendPrompt(page, "Now");
    await replied("The newest reply.");
    let all = (await stored(id)).map((message) => message.info.id);
    assert.equal(all.length, 222);
    const list = page.locator("[data-component=thread-pane] > div").first();
    let shown = await renderedIds();
    assert.deepEqual(shown, all.slice(-40), "the newest page is rendered");

    // Up to the first message: each step renders a run of the stored list.
    const seen = new Set(shown);
    for (let step = 0; step < 100 && shown[0] !== all[0]; step++) {
      const top = shown[0];
      await list.evaluate((root) => {
        root.scrollTop = Math.max(0, root.scrollTop - root.clientHeight);
        root.scrollTop = 0;
      });
      await page.waitForFunction((first) => {
        const row = document.querySelector("[data-component=message-row][data-message-id]");
        return row?.getAttribute("data-message-id") !== first;
      }, top);
      shown = await renderedIds();
      assertRun(shown, all);
      assert.ok(shown.length <= 160, `${shown.length} rows rendered`);
      for (const row of shown) seen.add(row);
    }
    assert.equal(shown[0], all[0], "the first message is reached");
    assert.equal(seen.size, all.length, "every message was shown");
    assert.notEqual(shown.at(-1), all.at(-1), "the newest rows were dropped far above them");

    // Back down to the end: the dropped rows come back.
    for (let step = 0; step < 100 && shown.at(-1) !== all.at(-1); step++) {
      const last = shown.at(-1);
      await list.evaluate((root) => (root.scrollTop = root.scrollHeight));
      await page.waitForFunction(
        (end) =>
          Array.from(document.querySelectorAll("[data-message-id]"))
            .at(-1)
            ?.getAttribute("data-message-id") !== end,
        last,
      );
      shown = await renderedIds();
      assertRun(shown, all);
    }
    assert.equal(shown.at(-1), all.at(-1), "the newest message is back");

    // Scrolled far back again, a new prompt brings the newest back with its reply whole.
    for (let step = 0; step < 20 && shown.includes(all.at(-1)!); step++) {
      const top = shown[0];
      await list.evaluate((root) => (root.scrollTop = 0));
      await page.waitForFunction(
        (first) => document.querySelector("[data-message-id]")?.getAttribute("data-message-id") !== first,
        top,
      );
      shown = await renderedIds();
    }
    assert.ok(!shown.includes(all.at(-1)!), "the newest rows were dropped again");
    provider.script({ pieces: ["A reply ", "in three ", "pieces."] });
    await sendPrompt(page, "Last");
    await replied("A reply in three pieces.");
    all = (await stored(id)).map((message) => message.info.id);
    shown = await renderedIds();
    assert.equal(assertRun(shown, all) + shown.length, all.length, "the rows end with the newest");
    assert.equal(
      await rows(page, "assistant").last().locator("[data-component=bubble]").textContent(),
      "A reply in three pieces.",
    );
  },
);

test(
  "a session left releases its messages and shows them again when it comes back",
  { timeout: 120_000 },
  async () => {
    const id = await shownSession();
    provider.script({ pieces: ["Kept ", "reply."] });
    await sendPrompt(page, "Keep this");
    await replied("Kept reply.");
    const fetches = recordFetches(id);
    await shownSession();
    await page.getByLabel("Sidebar").getByText("Keep this").first().click();
    await replied("Kept reply.");
    await fetches.stop();
    assert.deepEqual(fetches.seen, [{ query: "limit=40", count: 2 }]);
  },
);

test(
  "a prompt sent before the session's messages came keeps its row, and its reply streams on in one row",
  { timeout: 120_000 },
  async () => {
    const id = await shownSession();
    provider.script({ pieces: ["Earlier ", "reply."] });
    await sendPrompt(page, "Earlier prompt");
    await replied("Earlier reply.");
    await shownSession();

    // Coming back, the session's messages answer only once the next prompt's reply streams.
    let answer!: () => void;
    const answerHeld = new Promise<void>((resolve) => (answer = resolve));
    let held = false;
    const messagesOf = (url: URL) => url.pathname === `/session/${id}/message`;
    await page.route(messagesOf, async (route) => {
      if (held || route.request().method() !== "GET") return route.continue();
      held = true;
      const response = await route.fetch();
      await answerHeld;
      await route.fulfill({ response });
    });
    await recordStreamingRows(page);
    try {
      await page.getByLabel("Sidebar").getByText("Earlier prompt").first().click();
      provider.script({ pieces: ["Late ", "list, ", "same row."], holdAfter: 2 });
      await sendPrompt(page, "Sent early");
      await within(provider.whenHeld(), "the provider's held reply");
      await streamingRow(page).getByText("Late list,").waitFor();
      answer();
      // The earlier reply shows once the page has stored the late answer.
      await rows(page, "assistant").getByText("Earlier reply.").waitFor();
      assert.deepEqual(await bubbles(page, "user"), ["Earlier prompt", "Sent early"]);
      provider.release();
      await replied("Late list, same row.");
    } finally {
      answer();
      await page.unroute(messagesOf);
    }
    // One streaming row, which became the stored reply: it was never made again.
    assert.deepEqual(await streamingRowsKept(page), { rows: 1, same: true });
    assert.deepEqual(await bubbles(page, "user"), ["Earlier prompt", "Sent early"]);
  },
);
