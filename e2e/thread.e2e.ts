// The conversation thread against the real sidecar and a scripted OpenAI-compatible provider:
// streaming, Stop, attachments, hostile replies and links.
import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";
import type { Page } from "playwright-core";
import { standInLog, type Browser } from "./support/browser.js";
import type { FakeProvider } from "./support/fakeProvider.js";
import {
  bubbles,
  newSession,
  promptInput,
  recordStreaming,
  recordStreamingRows,
  rows,
  sendPrompt,
  streamingRow,
  streamingRowsKept,
  streamingSeen,
  within,
} from "./support/thread.js";
import { openThreadPage } from "./support/threadPage.js";

let provider: FakeProvider;
let browser: Browser;
let page: Page;
let close: () => Promise<void>;

before(
  async () => {
    ({ provider, browser, page, close } = await openThreadPage({
      beforeLoad: ({ context }) => context.addInitScript(recordStreaming),
    }));
  },
  { timeout: 180_000 },
);

after(() => close());

beforeEach(async () => {
  provider.release();
  await newSession(page);
  await streamingSeen(page);
});

const lastUserContent = () => {
  const body = provider.completions.at(-1)!.body as { messages: { role: string; content: unknown }[] };
  return body.messages.filter((message) => message.role === "user").at(-1)!.content;
};

test(
  "a prompt streams into the thread and is replaced by the stored messages",
  { timeout: 180_000 },
  async () => {
    provider.script({ pieces: ["Streaming ", "**reply** ", "in pieces."], holdAfter: 2 });
    await sendPrompt(page, "  Hello there  ");
    await within(provider.whenHeld(), "the provider's held reply");
    await streamingRow(page).getByText("Streaming reply").waitFor();
    // The optimistic message shows the trimmed prompt while the reply streams.
    assert.deepEqual(await bubbles(page, "user"), ["Hello there"]);
    assert.equal(await page.getByTitle("Stop").count(), 1);

    provider.release();
    await rows(page, "assistant").getByText("in pieces.").waitFor();
    await streamingRow(page).waitFor({ state: "detached" });
    assert.equal(await rows(page, "user").count(), 1);
    assert.equal(await rows(page, "assistant").locator("strong").textContent(), "reply");
    // The prompt's own request answers after the stream's last event: Send comes back then.
    await page.getByTitle("Send (Enter)").waitFor();
    assert.equal(lastUserContent(), "Hello there");
  },
);

test(
  "the streaming row turns into the stored reply in place, never drawn twice",
  { timeout: 180_000 },
  async () => {
    await recordStreamingRows(page);
    const paragraphs = Array.from({ length: 30 }, (_, index) => `Paragraph ${index + 1} of the reply.`);
    provider.script({ pieces: paragraphs.map((text) => `${text}\n\n`) });
    await sendPrompt(page, "Write thirty paragraphs");
    await rows(page, "assistant").getByText("Paragraph 30 of the reply.").waitFor();
    await streamingRow(page).waitFor({ state: "detached" });
    // One streaming row, and the stored reply is that row: the whole reply is not made again.
    assert.deepEqual(await streamingRowsKept(page), { rows: 1, same: true });
  },
);

test(
  "Stop keeps the partial reply, and a second prompt after it does not mix",
  { timeout: 180_000 },
  async () => {
    provider.script({ pieces: ["Alpha ", "Beta ", "Gamma ", "Delta"], holdAfter: 2 });
    await sendPrompt(page, "first");
    await within(provider.whenHeld(), "the provider's held reply");
    await streamingRow(page).getByText("Alpha Beta").waitFor();

    await page.getByTitle("Stop").click();
    await streamingRow(page).waitFor({ state: "detached" });
    // The composer is free at once, and the stored partial reply is fetched.
    await page.getByTitle("Send (Enter)").waitFor();
    await rows(page, "assistant").getByText("Alpha Beta").waitFor();
    provider.release();

    provider.script({ pieces: ["Second ", "answer."] });
    await sendPrompt(page, "second");
    await rows(page, "assistant").nth(1).getByText("Second answer.").waitFor();
    await streamingRow(page).waitFor({ state: "detached" });

    const assistants = await bubbles(page, "assistant");
    assert.equal(assistants.length, 2);
    assert.doesNotMatch(assistants.join("\n"), /Gamma|Delta/);
    assert.match(assistants[1], /^Second answer\./);
    const seen = await streamingSeen(page);
    assert.ok(
      seen.some((text) => text.includes("Second")),
      `streamed: ${JSON.stringify(seen)}`,
    );
    for (const text of seen) assert.doesNotMatch(text, /Gamma|Delta|Alpha.*Second|Second.*Alpha/);
    assert.deepEqual(await bubbles(page, "user"), ["first", "second"]);
  },
);

test("an image and a PDF reach the provider intact", { timeout: 180_000 }, async () => {
  const png = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
    "base64",
  );
  // Bytes that are no UTF-8 text, as in every real PDF.
  const pdf = Buffer.concat([
    Buffer.from("%PDF-1.4\n%"),
    Buffer.from([0xe2, 0xe3, 0xcf, 0xd3, 0x00, 0xff]),
    Buffer.from("\n%%EOF\n"),
  ]);
  provider.script({ pieces: ["Got both."] });
  await page.locator("[data-component=attach-input]").setInputFiles([
    { name: "dot.png", mimeType: "image/png", buffer: png },
    { name: "paper.pdf", mimeType: "application/pdf", buffer: pdf },
  ]);
  await page.locator("[data-component=attachment-chip]").nth(1).waitFor();
  await sendPrompt(page, "Look at these");
  await rows(page, "assistant").getByText("Got both.").waitFor();

  const content = lastUserContent() as { type: string; [key: string]: unknown }[];
  const image = content.find((part) => part.type === "image_url") as unknown as {
    image_url: { url: string };
  };
  const file = content.find((part) => part.type === "file") as unknown as {
    file: { filename: string; file_data: string };
  };
  assert.ok(image && file, JSON.stringify(content).slice(0, 400));
  assert.equal(image.image_url.url, `data:image/png;base64,${png.toString("base64")}`);
  assert.equal(file.file.filename, "paper.pdf");
  assert.equal(file.file.file_data, `data:application/pdf;base64,${pdf.toString("base64")}`);
  assert.equal(await page.locator("[data-component=attachment-chip]").count(), 0);
});

test("a reply holding hostile HTML runs no script", { timeout: 180_000 }, async () => {
  const hostile = [
    "Hostile reply:",
    '<img src="x" onerror="window.__pwned = 1">',
    "<script>window.__pwned = 2</script>",
    '<a href="JaVaScRiPt:window.__pwned = 3">js link</a>',
    '<a href="&#106;avascript:window.__pwned = 4">encoded link</a>',
    '<svg onload="window.__pwned = 5"><circle r="4"/></svg>',
    '<iframe src="javascript:parent.__pwned = 6"></iframe>',
    '<form action="javascript:window.__pwned = 7"><button>go</button></form>',
    '<p style="background:url(javascript:window.__pwned = 8)" onclick="window.__pwned = 9">styled</p>',
    '<meta http-equiv="refresh" content="0;url=javascript:window.__pwned = 10">',
    '<base href="javascript:window.__pwned = 11//">',
    "[md link](javascript:window.__pwned=12)",
    "Done.",
  ].join("\n\n");
  provider.script({ pieces: [hostile] });
  await sendPrompt(page, "be hostile");
  const reply = rows(page, "assistant");
  await reply.getByText("Done.").waitFor();

  for (const name of ["js link", "encoded link", "md link", "styled"]) await reply.getByText(name).click();
  const found = await reply.locator("[data-markdown]").evaluate((element) => ({
    tags: Array.from(
      element.querySelectorAll("script, iframe, form, svg, meta, base, style, button"),
      (node) => node.tagName,
    ),
    handlers: Array.from(element.querySelectorAll("*")).flatMap((node) =>
      Array.from(node.attributes, (attribute) => attribute.name).filter((name) => /^on|^style$/.test(name)),
    ),
    hrefs: Array.from(element.querySelectorAll("a"), (link) => link.getAttribute("href")),
  }));
  assert.deepEqual(found.tags, []);
  assert.deepEqual(found.handlers, []);
  assert.deepEqual(found.hrefs, [null, null, null]);
  assert.equal(await page.evaluate(() => (window as { __pwned?: number }).__pwned), undefined);
  assert.equal(new URL(page.url()).pathname, "/");
});

test("a link opens nothing inside the app", { timeout: 180_000 }, async () => {
  provider.script({
    pieces: [
      "[web](https://example.com/page) [relative](docs/readme.md) [mail](mailto:a@example.com) " +
        "https://example.org/bare and a note[^1].\n\n[^1]: The note.",
    ],
  });
  await sendPrompt(page, "links please");
  const reply = rows(page, "assistant");
  await reply.getByText("The note.").waitFor();
  const start = page.url();
  const opened = () => standInLog(page).then((log) => log.opened);

  await reply.getByText("web", { exact: true }).click();
  await reply.getByText("https://example.org/bare").click({ modifiers: ["Shift"] });
  await reply.getByText("web", { exact: true }).click({ button: "middle" });
  await reply.getByText("relative").click();
  await reply.getByText("mail").click();
  await reply.locator("sup a").click();
  // Web and mail addresses leave through the shell's opener; nothing else opens.
  assert.deepEqual(await opened(), [
    "https://example.com/page",
    "https://example.org/bare",
    "https://example.com/page",
    "mailto:a@example.com",
  ]);
  assert.equal(page.url(), start);
  assert.equal(browser.context.pages().length, 1);
  await promptInput(page).waitFor();
});

test(
  "a long session shows its newest messages and the earlier ones when scrolled up, where the reader was",
  { timeout: 180_000 },
  async () => {
    // Twenty-one exchanges are more messages than the thread renders at first.
    for (let index = 1; index <= 21; index++) {
      provider.script({ pieces: [`Answer ${index}.`] });
      await sendPrompt(page, `Question ${index}`);
      await rows(page, "assistant").getByText(`Answer ${index}.`, { exact: true }).waitFor();
      await streamingRow(page).waitFor({ state: "detached" });
    }
    const user = rows(page, "user");
    assert.equal(await user.getByText("Question 1", { exact: true }).count(), 0);
    assert.equal((await bubbles(page, "user")).at(0), "Question 2");

    const list = page.locator("[data-component=thread-pane] > div").first();
    const firstShown = user.getByText("Question 2", { exact: true });
    await list.evaluate((element) => element.scrollBy(0, -element.scrollTop + 40));
    await list.evaluate((element) => element.scrollBy(0, -40));
    await user.getByText("Question 1", { exact: true }).waitFor();
    // The message that was at the top stays in view; the one added above it is off screen.
    assert.ok(await firstShown.isVisible());
    const box = await firstShown.boundingBox();
    const view = await list.boundingBox();
    assert.ok(
      box && view && box.y >= view.y && box.y < view.y + view.height,
      "the reader stays where they were",
    );
  },
);
