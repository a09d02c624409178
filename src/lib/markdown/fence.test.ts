import { mayHoldCode } from "./fence";

describe("whether a block can hold code", () => {
  it.each([
    ["a fenced block", "```ts\nconst a = 1;\n```", true],
    ["a fence of tildes", "~~~\nplain\n~~~", true],
    ["a fence in a list item", "- step\n  ```sh\n  make\n  ```", true],
    ["a fence in a quote", "> ```\n> quoted code\n> ```", true],
    ["an indented line", "Intro:\n\n    indented code", true],
    ["a line indented by a tab", "\tcode", true],
    ["raw HTML code", "<PRE>x</PRE>", true],
    ["a paragraph with inline code", "Use `make test` and **bold** text.", false],
    ["a heading", "## Step 3", false],
    ["a list", "- first\n- second\n  continued", false],
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |", false],
  ])("%s: %s", (_name, block, expected) => {
    expect(mayHoldCode(block)).toBe(expected);
  });
});
