import { act, render, screen } from "@testing-library/react";
import { fakeScroller, stubResizeObserver } from "../../test/fakeScroller";
import { TreeRows } from "../tree/TreeRows";
import type { FileInfo } from "../tree/tree";
import { OVERSCAN, UNMEASURED_PX, useRowWindow } from "./useRowWindow";

function Rows({ count, heights }: { count: number; heights: number | number[] }) {
  const { list, start, end, before, after } = useRowWindow(count, heights);
  return (
    <div data-row-scroller="" data-testid="scroller">
      <ul ref={list} style={{ paddingTop: before, paddingBottom: after }}>
        {Array.from({ length: end - start }, (_, offset) => (
          <li key={start + offset}>row {start + offset}</li>
        ))}
      </ul>
    </div>
  );
}

/** The indices rendered, and the padding that stands in for the rest. */
function shown() {
  const list = screen.getByRole("list");
  const rows = screen.queryAllByRole("listitem").map((row) => Number(row.textContent!.slice(4)));
  return {
    first: rows[0],
    last: rows.at(-1),
    count: rows.length,
    before: list.style.paddingTop,
    after: list.style.paddingBottom,
  };
}

beforeEach(stubResizeObserver);
afterEach(() => vi.unstubAllGlobals());

it.each([
  ["an empty list", 0, { first: undefined, last: undefined, count: 0, before: "0px", after: "0px" }],
  ["one row", 1, { first: 0, last: 0, count: 1, before: "0px", after: "0px" }],
])("renders %s whole", (_, count, expected) => {
  render(<Rows count={count} heights={20} />);
  expect(shown()).toEqual(expected);
});

it("renders a screenful before layout, then only the rows in view and the overscan", () => {
  render(<Rows count={1000} heights={20} />);
  expect(shown().count).toBe(UNMEASURED_PX / 20 + 1 + OVERSCAN);
  const view = fakeScroller(screen.getByTestId("scroller"), 200);
  act(() => view.scrollTo(0));
  expect(shown()).toEqual({
    first: 0,
    last: 10 + OVERSCAN,
    count: 11 + OVERSCAN,
    before: "0px",
    after: `${(1000 - 19) * 20}px`,
  });
  act(() => view.scrollTo(10_010));
  expect(shown()).toMatchObject({
    first: 500 - OVERSCAN,
    last: 510 + OVERSCAN,
    before: `${(500 - OVERSCAN) * 20}px`,
  });
});

it("follows a resize of the view, and a list that shrank under the scroll position", () => {
  const { rerender } = render(<Rows count={1000} heights={20} />);
  const view = fakeScroller(screen.getByTestId("scroller"), 200);
  act(() => view.resize(400));
  expect(shown().last).toBe(20 + OVERSCAN);
  act(() => view.scrollTo(19_000));
  rerender(<Rows count={5} heights={20} />);
  expect(shown()).toEqual({ first: 0, last: 4, count: 5, before: "0px", after: "0px" });
});

it.each([
  [
    "Shift+Tab on a row near the top renders the rows above",
    500 - OVERSCAN + 1,
    true,
    { first: 500 - 2 * OVERSCAN },
  ],
  [
    "Tab on a row near the bottom renders the rows below",
    510 + OVERSCAN - 1,
    false,
    { last: 510 + 2 * OVERSCAN },
  ],
  ["Tab in the middle changes nothing", 505, false, { first: 500 - OVERSCAN, last: 510 + OVERSCAN }],
])("%s before focus moves on", (_, row, shiftKey, expected) => {
  render(<Rows count={1000} heights={20} />);
  const view = fakeScroller(screen.getByTestId("scroller"), 200);
  act(() => view.scrollTo(10_000));
  expect(shown()).toMatchObject({ first: 500 - OVERSCAN, last: 510 + OVERSCAN });
  // Dispatched outside act: the rows must be there when the handler returns, as the browser's
  // focus step follows it at once.
  screen
    .getByText(`row ${row}`)
    .dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true }));
  expect(shown()).toMatchObject(expected);
});

it("places rows of their own heights", () => {
  // A heading of 32 pixels before every tenth row.
  const heights = Array.from({ length: 1000 }, (_, index) => (index % 10 === 0 ? 32 : 20));
  render(<Rows count={1000} heights={heights} />);
  const view = fakeScroller(screen.getByTestId("scroller"), 100);
  // 50 blocks of 212 pixels above row 500; its top is at 10,600.
  act(() => view.scrollTo(10_600));
  expect(shown()).toMatchObject({ first: 500 - OVERSCAN, last: 504 + OVERSCAN });
  act(() => view.scrollTo(10_599));
  expect(shown().first).toBe(499 - OVERSCAN);
});

it("keeps the place and the highlighted file when the tree is listed again", () => {
  const listing = () =>
    Array.from({ length: 300 }, (_, index): FileInfo => ({
      name: `f${index}`,
      path: `/p/f${index}`,
      is_dir: false,
      size: 0,
      loaded: false,
    }));
  const tree = (entries: FileInfo[]) => (
    <div data-row-scroller="" data-testid="scroller">
      <TreeRows
        label="Tree"
        entries={entries}
        folder="/p"
        indent={12}
        open={new Set()}
        active="/p/f250"
        activeClass="chosen"
        fileIcon={() => null}
        onClick={() => {}}
      />
    </div>
  );
  const { rerender } = render(tree(listing()));
  const view = fakeScroller(screen.getByTestId("scroller"), 200);
  act(() => view.scrollTo(245 * 20));
  rerender(tree(listing()));
  expect(screen.getByRole("button", { name: "f250" })).toHaveClass("chosen");
  expect(screen.queryByRole("button", { name: "f0" })).not.toBeInTheDocument();
});
