// The replies the thread benches stream: a 50-paragraph reply with code blocks (about 50 kB)
// and a reply that is one code block of 3,000 lines, each in 5,000 pieces from the scripted
// provider, and the page's own watch for the end of the stream.

export const PIECES = 5_000;
export const GAP_MS = Number(process.env.BENCH_GAP_MS ?? 1);
const PARAGRAPHS = 50;
const CODE_LINES = 3_000;

/** The reply of a run: the same shape every time, different text so that nothing is cached. */
function reply(run) {
  const blocks = [];
  for (let index = 0; index < PARAGRAPHS; index++) {
    blocks.push(
      `## Step ${index + 1}\n\nThis paragraph explains **step ${index + 1}** of change ${run}, with \`inline code\`, ` +
        `a [link](https://example.com/${index}) and enough words to read like a real answer from a model ` +
        `that is thinking about the problem at hand and how to solve it well. It weighs the options, ` +
        `names the files it would touch, the functions that change and the tests that prove the change, ` +
        `and it says what could go wrong on the way: a race between two requests, a cache that keeps an ` +
        `old value, an error that is swallowed instead of shown. Then it goes on to the next point, ` +
        `because a long answer is made of many such paragraphs, each a few hundred characters long, ` +
        `with lists and code in between them so that every kind of block is rendered as it grows.`,
    );
    if (index % 2 === 0) {
      blocks.push(
        "```ts\n" +
          `export function step${index}(input: string[]): number {\n` +
          `  // Counts the entries that are not empty.\n` +
          `  const kept = input.filter((entry) => entry.trim() !== "");\n` +
          `  const seen = new Set(kept.map((entry) => entry.toLowerCase()));\n` +
          `  if (seen.size === 0) throw new Error("nothing to count in step ${index}");\n` +
          `  return seen.size + ${index * 100 + run};\n` +
          "}\n```",
      );
    } else {
      blocks.push(`- first point of ${index}\n- second point of ${index}\n- third point`);
    }
  }
  return blocks.join("\n\n");
}

/** One fenced block of CODE_LINES lines, the open block of the reply for nearly all its pieces. */
function codeReply(run) {
  const lines = Array.from(
    { length: CODE_LINES },
    (_, index) => `  const value${index} = compute(${index}, ${run}); // line ${index + 1}`,
  );
  return "```ts\n" + lines.join("\n") + "\n```\n\nLast line of the code.";
}

const CASES = [
  {
    name: `${PARAGRAPHS} paragraphs with code`,
    text: reply,
    last: `Step ${PARAGRAPHS}`,
  },
  {
    name: `one code block of ${CODE_LINES.toLocaleString("en")} lines`,
    text: codeReply,
    last: "Last line of the code.",
  },
];

/** The cases of this run: BENCH_ONLY=code runs only those whose name holds that word. */
export const SHAPES = CASES.filter(
  (shape) => !process.env.BENCH_ONLY || shape.name.includes(process.env.BENCH_ONLY),
);

export function split(text, count) {
  const at = (index) => Math.round((index * text.length) / count);
  return Array.from({ length: count }, (_, index) => text.slice(at(index), at(index + 1)));
}

/**
 * Run in the page: `window.__streamEnded` resolves once the stored reply replaced the
 * streaming row, noticed by the page itself. A condition polled by the driver would run its
 * queries in the page's frames while the reply streams, and count in their cost. The streaming
 * row is a row of the list, and turns into the stored reply in place.
 */
export function watchStreamEnd() {
  const list = document.querySelector("[data-component=thread-rows]");
  window.__streamEnded = new Promise((done) => {
    let seen = null;
    const check = () => {
      const row = list.querySelector(":scope > [data-component=streaming-row]");
      if (row && row !== seen) {
        seen = row;
        rowWatch.observe(row, { attributes: true, attributeFilter: ["data-component"] });
      } else if (!row && seen) {
        rowWatch.disconnect();
        listWatch.disconnect();
        done(performance.now());
      }
    };
    const listWatch = new MutationObserver(check);
    const rowWatch = new MutationObserver(check);
    listWatch.observe(list, { childList: true });
  });
}
