import { render, waitFor } from "@testing-library/react";
import Markdown, { type Options } from "react-markdown";
import * as highlighter from "../../lib/markdown/codeHighlighter";
import { waitTurn } from "../../lib/markdown/turns";
import { ReplyText } from "../cowork/thread/ReplyText";
import { loadMarkdown } from "./markdownLoader";
import * as codePiece from "./codePiece";
import { MarkdownRenderer } from "./MarkdownRenderer";

// Every parse of the pipeline goes through react-markdown: counting its calls counts parses.
vi.mock("react-markdown", async (original) => {
  const actual = await original<typeof import("react-markdown")>();
  return { ...actual, default: vi.fn(actual.default) };
});

// Without workers in jsdom, the code is highlighted on the page: the same lines in one task.
beforeAll(() => loadMarkdown());
beforeEach(() => {
  vi.mocked(Markdown).mockClear();
});

const parsed = () => vi.mocked(Markdown).mock.calls.map(([options]: [Options]) => String(options.children));

const linesOf = (count: number, name: string) =>
  Array.from(
    { length: count },
    (_, index) => `  const ${name}${index} = compute(${index}); // line ${index + 1}`,
  );
const fenced = (language: string, lines: string[]) => "```" + language + "\n" + lines.join("\n") + "\n```";

/** The pieces of the block's view, and how many of them are highlighted. */
const pieces = (pre: Element) => [...pre.querySelectorAll("code > span.block")];
const highlighted = (pre: Element) =>
  pieces(pre).filter((piece) => piece.querySelector(".hljs-keyword")).length;

/** Resolves once the turns queued so far were taken: they are taken in order. */
const turnsTaken = () =>
  new Promise<void>((done) => {
    const leave = waitTurn(() => {
      leave();
      done();
    });
  });

/** Records, at every change, whether the block shows the code and how much of it is highlighted. */
function watch(container: Element, pre: Element, code: string) {
  const seen: { same: boolean; highlighted: number }[] = [];
  const observer = new MutationObserver(() =>
    seen.push({ same: pre.textContent === code, highlighted: highlighted(pre) }),
  );
  observer.observe(container, { subtree: true, childList: true, characterData: true, attributes: true });
  return { seen, stop: () => observer.disconnect() };
}

it("highlights a finished long block a few pieces at a time, unparsed, its text the code throughout", async () => {
  const lines = linesOf(1_000, "a");
  const code = lines.join("\n");
  const content = fenced("ts", lines);
  const { container } = render(<MarkdownRenderer content={content} />);
  const pre = container.querySelector("pre")!;
  expect(pre.textContent).toBe(code);
  expect(highlighted(pre)).toBe(0);
  const { seen, stop } = watch(container, pre, code);

  await waitFor(() => expect(highlighted(pre)).toBe(pieces(pre).length));
  stop();
  expect(pieces(pre)).toHaveLength(Math.ceil(1_000 / 64));
  expect(container.querySelector("pre")).toBe(pre);
  expect([...pre.querySelector("code")!.classList]).toEqual(["hljs", "language-ts", "text-[#e6edf3]"]);
  expect(pre.textContent).toBe(code);
  expect(seen.every((step) => step.same)).toBe(true);
  // Swapped in several steps, each of a few pieces.
  const counts = [...new Set([0, ...seen.map((step) => step.highlighted)])];
  expect(counts.length).toBeGreaterThan(3);
  for (let index = 1; index < counts.length; index++)
    expect(counts[index] - counts[index - 1]).toBeGreaterThan(0);
  expect(Math.max(...counts.slice(1).map((count, index) => count - counts[index]))).toBeLessThanOrEqual(4);
  expect(parsed()).not.toContain(content);
});

it("keeps the highlighting done while the reply streamed when the stored reply takes its place", async () => {
  const lines = linesOf(600, "b");
  const open = "```ts\n" + lines.join("\n");
  const finished = `${open}\n\`\`\`\n\nAfter the code.`;
  const { container, rerender } = render(<ReplyText text={open} streaming />);
  const pre = container.querySelector("pre")!;

  rerender(<ReplyText text={finished} streaming />);
  // The render that ends the block changes nothing in it.
  expect(container.querySelector("pre")).toBe(pre);
  expect(pre.querySelector("code")).not.toHaveClass("hljs");
  expect(pre.textContent).toBe(lines.join("\n"));
  await waitFor(() => expect(highlighted(pre)).toBe(pieces(pre).length));
  const first = pre.querySelector(".hljs-keyword");

  rerender(<ReplyText text={finished} streaming={false} />);
  await waitFor(() => expect(container).toHaveTextContent("After the code."));
  expect(container.querySelector("pre")).toBe(pre);
  expect(pre.querySelector(".hljs-keyword")).toBe(first);
  expect(parsed().filter((text) => text.includes("const b0"))).toEqual([]);
});

it("drops the work for code that changed", async () => {
  const before = linesOf(500, "c");
  const after = linesOf(520, "d");
  const { container, rerender } = render(<MarkdownRenderer content={fenced("ts", before)} />);
  rerender(<MarkdownRenderer content={fenced("ts", after)} />);
  const pre = container.querySelector("pre")!;
  const { seen, stop } = watch(container, pre, after.join("\n"));
  await waitFor(() => expect(highlighted(pre)).toBe(pieces(pre).length));
  stop();
  expect(seen.every((step) => step.same)).toBe(true);
  expect(pre.textContent).toBe(after.join("\n"));
});

it("stops its work when the block goes away, and ignores a late answer", async () => {
  const highlight = vi.spyOn(highlighter, "highlightLines");
  const made = vi.spyOn(codePiece, "pieceOf");
  onTestFinished(() => {
    highlight.mockRestore();
    made.mockRestore();
  });
  const early = render(<MarkdownRenderer content={fenced("ts", linesOf(500, "k"))} />);
  early.unmount();
  await waitFor(() => expect(highlight.mock.results).toMatchObject([{ type: "return" }]));
  await turnsTaken();
  expect(made).not.toHaveBeenCalled();

  const lines = linesOf(2_000, "l");
  const late = render(<MarkdownRenderer content={fenced("ts", lines)} />);
  await waitFor(() => expect(made).toHaveBeenCalled());
  late.unmount();
  const calls = made.mock.calls.length;
  await turnsTaken();
  await turnsTaken();
  expect(made).toHaveBeenCalledTimes(calls);
  expect(calls).toBeLessThan(Math.ceil(lines.length / 64));
});

it("keeps a block in a language the highlighter does not know plain, as it does a short one", async () => {
  const lines = linesOf(500, "e");
  const { container } = render(<MarkdownRenderer content={fenced("klingon", lines)} />);
  const code = container.querySelector("pre code")!;
  await waitFor(() => expect(code).toHaveClass("hljs"));
  expect([...code.classList]).toEqual(["hljs", "language-klingon", "text-[#e6edf3]"]);
  expect(code.querySelectorAll("span:not(.block)")).toHaveLength(0);
  expect(code.textContent).toBe(lines.join("\n"));
});

it("keeps a block without a language plain", async () => {
  const lines = linesOf(500, "f");
  const { container } = render(
    <>
      <MarkdownRenderer content={fenced("", lines)} />
      <MarkdownRenderer content={fenced("ts", lines)} />
    </>,
  );
  const [plain, known] = container.querySelectorAll("pre");
  await waitFor(() => expect(highlighted(known)).toBe(pieces(known).length));
  expect(plain.querySelector("code")).not.toHaveClass("hljs");
  expect(plain.querySelectorAll("code span:not(.block)")).toHaveLength(0);
  expect(plain.textContent).toBe(lines.join("\n"));
});

it("leaves the block plain when it cannot be highlighted at all", async () => {
  const highlight = vi.spyOn(highlighter, "highlightLines").mockImplementation(() => {
    throw new Error("no grammar");
  });
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  onTestFinished(() => {
    highlight.mockRestore();
    error.mockRestore();
  });
  const lines = linesOf(500, "g");
  const { container } = render(<MarkdownRenderer content={fenced("ts", lines)} />);
  await waitFor(() =>
    expect(error).toHaveBeenCalledWith("Failed to highlight a code block", expect.any(Error)),
  );
  const code = container.querySelector("pre code")!;
  expect([...code.classList]).toEqual(["language-ts", "text-[#e6edf3]"]);
  expect(code.querySelectorAll("span:not(.block)")).toHaveLength(0);
  expect(code.textContent).toBe(lines.join("\n"));
});

it("parses and highlights a block shorter than that as before", () => {
  const content = fenced("ts", linesOf(399, "h"));
  const { container } = render(<MarkdownRenderer content={content} />);
  expect(parsed()).toEqual([content]);
  expect(container.querySelectorAll("code span.block")).toHaveLength(0);
  expect(container.querySelector("code.hljs .hljs-keyword")).not.toBeNull();
});

it.each(["c&#43;&#43;", "c\\+\\+", "&#x74;s", "&amp;x", "&notit;", "&#0;x", "py&#32;extra", "ts title=x"])(
  "names a long block's language as the parser names a short one's: %s",
  (info) => {
    const languageOf = (lines: string[]) => {
      const { container, unmount } = render(<MarkdownRenderer content={fenced(info, lines)} />);
      const names = [...container.querySelector("pre code")!.classList].filter((name) =>
        name.startsWith("language-"),
      );
      unmount();
      return names;
    };
    const short = languageOf(linesOf(3, "i"));
    expect(short).toHaveLength(1);
    expect(languageOf(linesOf(500, "i"))).toEqual(short);
  },
);
