// The conversation as the reader sees it, against the real sidecar and a scripted provider:
// the view follows the end of a reply, code stays readable under its copy button, a session
// takes its title from its first prompt.
import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";
import type { Page } from "playwright-core";
import type { FakeProvider } from "./support/fakeProvider.js";
import { newSession, rows, sendPrompt, streamingRow, within } from "./support/thread.js";
import { openThreadPage } from "./support/threadPage.js";

let provider: FakeProvider;
let page: Page;
let close: () => Promise<void>;

before(
  async () => {
    ({ provider, page, close } = await openThreadPage());
  },
  { timeout: 180_000 },
);

after(() => close());

beforeEach(async () => {
  provider.release();
  await newSession(page);
});

/** A reply taller than the pane: paragraphs and highlighted code blocks that finish late. */
function longReply(tag: string): string[] {
  const pieces: string[] = [];
  for (let index = 1; index <= 12; index++) {
    pieces.push(`## Part ${index} of ${tag}\n\nSome words about part ${index}.\n\n`);
    pieces.push("```ts\n" + `const part${index} = ${index};\nexport default part${index};\n` + "```\n\n");
  }
  pieces.push(`The end of ${tag}.`);
  return pieces;
}

/** Resolves once the thread's list shows its end, and stays there for a few frames. */
async function atEnd(what: string): Promise<void> {
  const list = page.locator("[data-component=thread-pane] > div").first();
  await list.evaluate(
    (element, label) =>
      new Promise<void>((done, fail) => {
        let settled = 0;
        let frames = 0;
        const check = () => {
          const gap = element.scrollHeight - element.scrollTop - element.clientHeight;
          settled = gap <= 2 ? settled + 1 : 0;
          if (settled >= 20) return done();
          if (++frames > 600) return fail(new Error(`${label}: ${gap} px above the end`));
          requestAnimationFrame(check);
        };
        check();
      }),
    what,
  );
}

test("the view stays at the end when a reply ends and after Stop", { timeout: 180_000 }, async () => {
  provider.script({ pieces: longReply("one") });
  await sendPrompt(page, "Tell me everything.");
  await rows(page, "assistant").getByText("The end of one.").waitFor();
  await streamingRow(page).waitFor({ state: "detached" });
  await rows(page, "assistant").locator("code.hljs").last().waitFor();
  await atEnd("after the reply ended");

  const pieces = longReply("two");
  provider.script({ pieces, holdAfter: pieces.length - 1 });
  await sendPrompt(page, "And again.");
  await within(provider.whenHeld(), "the provider's held reply");
  await streamingRow(page).getByText("Part 12 of two").waitFor();
  await page.getByTitle("Stop").click();
  await streamingRow(page).waitFor({ state: "detached" });
  await rows(page, "assistant").nth(1).getByText("Part 12 of two").waitFor();
  await atEnd("after Stop");
});

test("a code block's copy button covers none of its code", { timeout: 180_000 }, async () => {
  const line = "x".repeat(400);
  provider.script({ pieces: ["```\n" + `${line}\nshort\n` + "```"] });
  await sendPrompt(page, "Code, please.");
  const block = rows(page, "assistant").locator("[data-component=code-block]");
  await block.waitFor();
  await block.hover();
  const overlaps = await block.evaluate((element) => {
    const pre = element.querySelector("pre")!;
    pre.scrollLeft = pre.scrollWidth;
    const button = element.querySelector("button")!.getBoundingClientRect();
    const rects: DOMRect[] = [];
    const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(walker.currentNode);
      rects.push(...Array.from(range.getClientRects()));
    }
    return rects.filter(
      (rect) =>
        rect.width > 0 &&
        rect.left < button.right &&
        rect.right > button.left &&
        rect.top < button.bottom &&
        rect.bottom > button.top,
    ).length;
  });
  assert.equal(overlaps, 0);
});

test(
  "a new session takes its title from its first prompt once the reply ended",
  { timeout: 180_000 },
  async () => {
    provider.script({ pieces: ["Sure."] });
    await sendPrompt(page, "Plan the release of version two\nwith every detail");
    await rows(page, "assistant").getByText("Sure.").waitFor();
    await page.getByRole("listitem", { name: "Plan the release of version two", exact: true }).waitFor();
  },
);
