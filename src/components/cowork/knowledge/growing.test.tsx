import { act, render, screen, waitFor } from "@testing-library/react";
import type { KnowledgeEntry } from "../../../lib/gateway";
import { fakeScroller, stubResizeObserver } from "../../../test/fakeScroller";
import { ENTRY_PAGE, EntryList } from "./EntryList";
import { CHUNK_CHARS, CHUNK_LINES, promptChunks } from "./promptChunks";
import { PromptPreview } from "./PromptPreview";

const lines = (count: number, line = (index: number) => `line ${index}`) =>
  Array.from({ length: count }, (_, index) => line(index)).join("\n");

describe("promptChunks", () => {
  it.each([
    ["empty", ""],
    ["one line", "one line"],
    ["a closing line break", "a\nb\n"],
    ["more lines than a part holds", lines(450)],
    [
      "a blank line where a part ends",
      lines(CHUNK_LINES * 2, (index) => (index === CHUNK_LINES - 1 ? "" : "x")),
    ],
    ["more characters than a part holds", lines(100, () => "y".repeat(300))],
  ])("cuts %s into whole lines that join to it", (_, text) => {
    const chunks = promptChunks(text);
    expect(chunks.join("")).toBe(text);
    for (const chunk of chunks.slice(0, -1)) expect(chunk.endsWith("\n")).toBe(true);
    for (const chunk of chunks) {
      const count = chunk.replace(/\n$/, "").split("\n").length;
      expect(count).toBeLessThanOrEqual(CHUNK_LINES);
      if (count > 1) expect(chunk.length).toBeLessThanOrEqual(CHUNK_CHARS);
    }
  });

  it("keeps a long line whole in a part of its own", () => {
    const long = "z".repeat(CHUNK_CHARS * 2);
    expect(promptChunks(`head\n${long}\ntail`)).toEqual(["head\n", `${long}\n`, "tail"]);
  });
});

const entry = (index: number): KnowledgeEntry => ({
  id: `e${index}`,
  text: `entry ${index}`,
  type: "decision",
  created: 0,
});

beforeEach(stubResizeObserver);
afterEach(() => vi.unstubAllGlobals());

/** A list of `entries` in a laid-out scroller, whose rows are `rowPx` high each. */
function entryList(count: number, rowPx: number) {
  render(
    <div data-row-scroller="" data-testid="scroller">
      <EntryList entries={Array.from({ length: count }, (_, index) => entry(index))} onForget={() => {}} />
    </div>,
  );
  const view = fakeScroller(screen.getByTestId("scroller"), 300);
  view.setContentHeight(() => screen.getAllByRole("listitem").length * rowPx);
  return view;
}

const rows = () => screen.getAllByRole("listitem").length;

describe("EntryList", () => {
  it("adds a page only when scrolled near the end", async () => {
    const all = 2 * ENTRY_PAGE + ENTRY_PAGE / 2;
    const view = entryList(all, 50);
    act(() => view.scrollTo(0));
    expect(rows()).toBe(ENTRY_PAGE);
    act(() => view.scrollTo(ENTRY_PAGE * 50 - 500));
    await waitFor(() => expect(rows()).toBe(2 * ENTRY_PAGE));
    act(() => view.scrollTo(2 * ENTRY_PAGE * 50 - 300));
    await waitFor(() => expect(rows()).toBe(all));
  });

  it("adds pages until rows fill the view", async () => {
    const view = entryList(250, 1);
    act(() => view.resize(300));
    await waitFor(() => expect(rows()).toBe(250));
  });
});

describe("PromptPreview", () => {
  it("renders the prompt a part at a time, and all of it exactly at the end", async () => {
    const prompt = `${lines(5 * CHUNK_LINES)}\n`;
    render(<PromptPreview prompt={prompt} />);
    const box = screen.getByLabelText("System-Prompt");
    const view = fakeScroller(box, 256);
    view.setContentHeight(() => box.childElementCount * CHUNK_LINES * 16);
    act(() => view.scrollTo(0));
    expect(box.textContent).toBe(promptChunks(prompt)[0]);
    for (let part = 1; part <= 5; part++) {
      act(() => view.scrollTo(part * CHUNK_LINES * 16));
      await waitFor(() => expect(box.childElementCount).toBe(Math.min(part + 1, 5)));
    }
    expect(box.textContent).toBe(prompt);
  });
});
