import { messageBlocks, splitBlocks } from "./blocks";

it.each([
  ["one paragraph being written", "Hello wor", [], "Hello wor"],
  ["a finished paragraph", "One.\n\nTwo", ["One."], "Two"],
  ["blank lines between blocks", "A\n\n\n\nB\n\nC", ["A", "B"], "C"],
  [
    "an open fence keeps its blank lines",
    "Text\n```js\nlet a;\n\nlet b;\n",
    ["Text"],
    "```js\nlet a;\n\nlet b;\n",
  ],
  ["a closed fence is finished at once", "```js\nlet a;\n```\nAfter", ["```js\nlet a;\n```"], "After"],
  ["a longer closing fence closes", "~~~\nx\n~~~~\n", ["~~~\nx\n~~~~"], ""],
  ["a fence of the other kind does not close", "```\nx\n~~~\n\ny", [], "```\nx\n~~~\n\ny"],
  ["a closing fence still being written", "```\nx\n``", [], "```\nx\n``"],
])("%s", (_name, text, done, open) => {
  expect(splitBlocks(text)).toEqual({ done, open });
});

it("gives back the whole text, finished blocks first", () => {
  const text = "# Title\n\nSome *text*\nmore\n\n```py\nprint(1)\n```\n\n- a\n- b\n\nlast";
  const { done, open } = splitBlocks(text);
  expect(done).toEqual(["# Title", "Some *text*\nmore", "```py\nprint(1)\n```", "- a\n- b"]);
  expect(open).toBe("last");
});

describe("messageBlocks", () => {
  it.each([
    ["paragraphs and a heading", "# T\n\nOne\ntwo\n\n\nThree", ["# T", "One\ntwo", "Three"]],
    [
      "a loose list stays one",
      "1. a\n\n1. b\n\n   more of b\n\nAfter",
      ["1. a\n\n1. b\n\n   more of b", "After"],
    ],
    ["a bullet list after a paragraph", "Intro\n\n- a\n\n- b", ["Intro", "- a\n\n- b"]],
    [
      "indented lines join the block before",
      "Text\n\n    code\n\n\n    more\n\nEnd",
      ["Text\n\n    code\n\n\n    more", "End"],
    ],
    ["a fence with blank lines", "```\na\n\nb\n```\n\nend", ["```\na\n\nb\n```", "end"]],
    ["an unclosed fence runs to the end", "x\n\n```js\nlet a;\n\nlet b;", ["x", "```js\nlet a;\n\nlet b;"]],
  ])("%s", (_name, text, blocks) => {
    expect(messageBlocks(text)).toEqual(blocks);
  });

  it.each([
    ["a footnote", "See[^1].\n\n[^1]: There."],
    ["a link definition", "See [x].\n\n[x]: https://example.com"],
    ["a raw HTML block", "<details>\n<summary>S</summary>\n\nBody\n\n</details>"],
  ])("parses %s whole", (_name, text) => {
    expect(messageBlocks(text)).toBeNull();
  });

  it("gives the blocks a stream showed, so that they are parsed once", () => {
    const text = "# Title\n\nSome *text*\n\n```py\nprint(1)\n```\n\n- a\n- b\n\nlast";
    const streamed = splitBlocks(text + "\n\n").done;
    expect(messageBlocks(text)).toEqual(streamed);
  });
});
