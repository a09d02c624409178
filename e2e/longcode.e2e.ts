// A reply that is one long fenced code block, against the real sidecar and a scripted
// provider: once finished, the block is highlighted in a worker and shown highlighted in the
// elements that showed it while it streamed.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page, Worker } from "playwright-core";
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

const LINES = 1_000;
const PIECES = 200;

function codeLines(): string[] {
  return Array.from({ length: LINES }, (_, index) => {
    if (index % 50 === 0) return `export function step${index}(input: string[]): number {`;
    if (index % 50 === 49) return "}";
    if (index % 7 === 0) return "";
    if (index % 5 === 0) return `  if (a < b && c > d) return "<b>&amp;</b>".length; // line ${index + 1}`;
    return `  const value${index} = compute(${index}, 'x'); /* line ${index + 1} */`;
  });
}

function pieces(text: string): string[] {
  const at = (index: number) => Math.round((index * text.length) / PIECES);
  return Array.from({ length: PIECES }, (_, index) => text.slice(at(index), at(index + 1)));
}

interface Watch {
  /** The block's `pre`, marked when it first showed in the streaming row. */
  pre: HTMLPreElement | null;
  /** Set once the block showed all of its code: from then on it never showed anything else. */
  whole: boolean;
  changed: boolean;
}

test(
  "a long code block is highlighted in the elements it streamed into, its text the code throughout",
  { timeout: 180_000 },
  async () => {
    await newSession(page);
    const code = codeLines().join("\n");
    await page.evaluate((code) => {
      const watch: Watch = { pre: null, whole: false, changed: false };
      (window as unknown as { __longCode: Watch }).__longCode = watch;
      new MutationObserver(() => {
        watch.pre ??= document.querySelector("[data-component=streaming-row] pre");
        if (!watch.pre) return;
        const text = watch.pre.textContent;
        if (text === code) watch.whole = true;
        else if (watch.whole) watch.changed = true;
      }).observe(document, { childList: true, subtree: true, characterData: true });
    }, code);
    const workers: Worker[] = [];
    page.on("worker", (worker) => workers.push(worker));

    provider.script({ pieces: pieces("```ts\n" + code + "\n```\n\nThe code ends here."), gapMs: 5 });
    await sendPrompt(page, "Write a long file");
    await rows(page, "assistant").getByText("The code ends here.").waitFor();
    await streamingRow(page).waitFor({ state: "detached" });

    const pre = rows(page, "assistant").last().locator("pre");
    // Every piece of the block holds a keyword: all of them were swapped.
    await page.waitForFunction(() => {
      const pieces = document.querySelectorAll("[data-role=assistant] pre code > span.block");
      return pieces.length > 0 && Array.from(pieces).every((piece) => piece.querySelector(".hljs-keyword"));
    });
    const found = await pre.evaluate((element) => {
      const watch = (window as unknown as { __longCode: Watch }).__longCode;
      const code = element.querySelector("code")!;
      const count = (selector: string) => code.querySelectorAll(selector).length;
      return {
        text: element.textContent,
        same: element === watch.pre,
        whole: watch.whole,
        changed: watch.changed,
        classes: Array.from(code.classList).slice(0, 2),
        // Nothing but the highlighter's spans inside the pieces.
        others: count("span.block :not(span), span.block span:not([class^=hljs-])"),
        kinds: [".hljs-keyword", ".hljs-string", ".hljs-comment"].map((selector) => count(selector) > 0),
      };
    });
    assert.equal(found.text, code);
    assert.deepEqual(
      { ...found, text: undefined },
      {
        text: undefined,
        same: true,
        whole: true,
        changed: false,
        classes: ["hljs", "language-ts"],
        others: 0,
        kinds: [true, true, true],
      },
    );

    // The code was highlighted in a worker, which ends once it has nothing left to do.
    const highlighter = workers.find((worker) => /highlight\.worker/.test(worker.url()));
    assert.ok(highlighter, `workers: ${JSON.stringify(workers.map((worker) => worker.url()))}`);
    if (!page.workers().includes(highlighter)) return;
    await within(new Promise((done) => highlighter.once("close", done)), "the end of the idle worker");
  },
);
