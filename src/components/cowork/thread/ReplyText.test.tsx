import { render, waitFor } from "@testing-library/react";
import Markdown, { type Options } from "react-markdown";
import { makeInTurn } from "../../../lib/markdown/finishing";
import { rehypeHighlightOnce } from "../../../lib/markdown/highlight";
import { loadMarkdown } from "../../markdown/markdownLoader";
import { ReplyText } from "./ReplyText";

// Every parse of the pipeline goes through react-markdown: counting its calls counts parses.
vi.mock("react-markdown", async (original) => {
  const actual = await original<typeof import("react-markdown")>();
  return { ...actual, default: vi.fn(actual.default) };
});

beforeAll(() => loadMarkdown());
beforeEach(() => {
  vi.mocked(Markdown).mockClear();
});

/** The texts parsed since the last clear, with or without highlighting. */
function parses(highlighted: boolean): string[] {
  return vi
    .mocked(Markdown)
    .mock.calls.map(([options]: [Options]) => options)
    .filter((options) => (options.rehypePlugins ?? []).includes(rehypeHighlightOnce) === highlighted)
    .map((options) => String(options.children));
}

/** Resolves once every block queued to be made so far has been made: the jobs run in order. */
const madeSoFar = () => new Promise<void>((done) => makeInTurn(done, () => {}));

// The pipeline keeps finished renderings by their text: every test has texts of its own.
const code = (name: string) => `\`\`\`ts\nconst ${name} = 1;\n\`\`\``;

it("parses a finished block once, in a task of its own, and not again when the stored reply takes its place", async () => {
  const CODE = code("a");
  const { container, rerender } = render(<ReplyText text={"```ts\nconst a = 1;\n"} streaming />);
  expect(parses(true)).toEqual([]);

  rerender(<ReplyText text={`${CODE}\n\nNext`} streaming />);
  // The frame that ends the block shows it as it was last written.
  expect(parses(true)).toEqual([]);
  expect(container.querySelector("code.hljs")).toBeNull();
  expect(container).toHaveTextContent("const a = 1;");
  await waitFor(() => expect(container.querySelector("code.hljs")).not.toBeNull());
  expect(parses(true)).toEqual([CODE]);
  const highlighted = container.querySelector("code.hljs");

  const next = [...container.querySelectorAll("p")].find((p) => p.textContent === "Next");
  rerender(<ReplyText text={`${CODE}\n\nNext`} streaming={false} />);
  await madeSoFar();
  // Holding no code, the last block shows as it was written: parsed once, and not swapped.
  expect(parses(true)).toEqual([CODE]);
  expect(parses(false).filter((text) => text === "Next")).toEqual(["Next"]);
  expect(container.querySelector("code.hljs")).toBe(highlighted);
  expect([...container.querySelectorAll("p")].find((p) => p.textContent === "Next")).toBe(next);
});

it("shows a block that is finished when it first shows without highlighting until its turn", async () => {
  const CODE = code("b");
  const { container, rerender } = render(<ReplyText text="Intro" streaming />);
  rerender(<ReplyText text={`Intro\n\n${CODE}\n\nAfter`} streaming />);
  expect(parses(true)).toEqual([]);
  // Code waiting for its turn is drawn as it is, without parsing.
  expect(parses(false)).not.toContain(CODE);
  expect(container.querySelector("pre code")).toHaveTextContent("const b = 1;");

  await waitFor(() => expect(container.querySelector("code.hljs")).not.toBeNull());
  // The text before it holds no code: what it showed while it was written is its rendering.
  expect(parses(true)).toEqual([CODE]);
});

it("parses the stored messages' blocks at once when nothing streams", () => {
  const CODE = code("c");
  const { container } = render(<ReplyText text={`Stored\n\n${CODE}`} streaming={false} />);
  expect(parses(true)).toEqual(["Stored", CODE]);
  expect(container.querySelector("code.hljs")).not.toBeNull();
});

it("draws a code block being written without parsing it, however long it grows", () => {
  const lines = Array.from({ length: 2_000 }, (_, index) => `let v${index} = ${index};`);
  const open = "Intro\n\n```ts\n" + lines.join("\n");
  const { container, rerender } = render(<ReplyText text={open} streaming />);
  vi.mocked(Markdown).mockClear();
  rerender(<ReplyText text={`${open}\nlet last = 1;`} streaming />);
  expect(parses(false)).toEqual([]);
  expect(parses(true)).toEqual([]);
  const code = container.querySelector("pre code.language-ts")!;
  expect(code.textContent).toBe([...lines, "let last = 1;"].join("\n"));
});
