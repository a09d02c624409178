import { splitBlocks } from "./blocks";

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
