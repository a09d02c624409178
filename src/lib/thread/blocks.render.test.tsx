import { renderToStaticMarkup } from "react-dom/server";
import { loadMarkdown, type Pipeline } from "../../components/markdown/markdownLoader";
import { messageBlocks } from "./blocks";

let pipeline: Pipeline;
beforeAll(async () => {
  pipeline = await loadMarkdown();
});

// Whitespace between elements is not shown; the blocks render without the text between them.
const html = (elements: React.ReactElement[]) =>
  renderToStaticMarkup(<>{elements}</>).replace(/>\s+</g, "><");

it.each([
  ["a loose ordered list after a heading", "## Setup\n1. Install\n\n1. Configure\n\n1. Run"],
  ["a bullet list after a paragraph", "Options:\n- a\n\n- b"],
  ["a list whose later item follows a nested one", "Steps\n- a\n  - inner\n\n- b\n\nAfter"],
  ["a list ended by a paragraph", "- a\n\nText\n\n- b"],
  ["quotes apart and together", "> one\n\n> two\n>\n> three\n\nText"],
  ["a table after text", "Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter"],
  ["a fence with blank lines", "Code:\n\n```ts\nlet a;\n\nlet b;\n```\n\n- x\n\n- y"],
  ["a fence inside a list item", "1. Run\n\n   ```sh\n   make\n\n   make test\n   ```\n\n2. Done"],
  ["an indented code block", "Text\n\n    one\n\n    two\n\nEnd"],
  ["an unclosed fence", "Start\n\n```py\nprint(1)\n\nprint(2)"],
])("%s renders in blocks as it does whole", (_name, text) => {
  const blocks = messageBlocks(text) ?? [text];
  expect(html(blocks.map((block) => pipeline.renderMarkdown(block, true)))).toBe(
    html([pipeline.renderMarkdown(text, true)]),
  );
});
