import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

/** Rows rendered beyond each edge of the view: keyboard focus moving on finds its next row. */
export const OVERSCAN = 8;
/** The view taken before the list is laid out, and in a document that lays nothing out. */
export const UNMEASURED_PX = 800;

/** The attribute that marks the element a windowed list scrolls in (the list itself, or an ancestor). */
export const ROW_SCROLLER = "data-row-scroller";

export interface RowWindow {
  /** The element holding the rows; its padding stands in for the rows not rendered. */
  list: RefObject<HTMLUListElement | null>;
  /** The first row rendered, and one past the last. */
  start: number;
  end: number;
  /** The padding above and below the rendered rows. */
  before: number;
  after: number;
}

/**
 * The rows of a long list that are in view of its scroller, and OVERSCAN more on each side; the
 * rows left out stand in as padding of the list, so the scroll bar and every position are the
 * whole list's. `heights` is the one height of every row, or each row's own, in pixels.
 */
export function useRowWindow(count: number, heights: number | readonly number[]): RowWindow {
  const list = useRef<HTMLUListElement>(null);
  // offsets[i] is the top of row i; offsets[count] the height of all rows.
  const offsets = useMemo(() => {
    const tops = new Float64Array(count + 1);
    for (let index = 0; index < count; index++) {
      tops[index + 1] = tops[index] + (typeof heights === "number" ? heights : (heights[index] ?? 0));
    }
    return tops;
  }, [count, heights]);
  const [range, setRange] = useState(() => rangeFor(offsets, 0, UNMEASURED_PX));

  const measure = useCallback(() => {
    const rows = list.current;
    const scroller = rows?.closest<HTMLElement>(`[${ROW_SCROLLER}]`);
    let top = 0;
    let bottom = UNMEASURED_PX;
    // A scroller not laid out (hidden, or no layout at all) keeps the assumed view.
    if (rows && scroller && scroller.clientHeight > 0) {
      top =
        rows === scroller
          ? scroller.scrollTop
          : scroller.getBoundingClientRect().top + scroller.clientTop - rows.getBoundingClientRect().top;
      bottom = top + scroller.clientHeight;
    }
    const next = rangeFor(offsets, top, bottom);
    setRange((held) => (held.start === next.start && held.end === next.end ? held : next));
  }, [offsets]);

  useLayoutEffect(measure, [measure]);

  useLayoutEffect(() => {
    const scroller = list.current?.closest<HTMLElement>(`[${ROW_SCROLLER}]`);
    if (!scroller) return;
    scroller.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, [measure]);

  // Tab moves focus before the window follows the scroll that this causes, and keys that come
  // faster than the page renders took focus past the rendered rows, out of the list. On a row
  // near an edge the window first takes in more rows on that side.
  useLayoutEffect(() => {
    const rows = list.current;
    if (!rows) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || !(event.target instanceof Element)) return;
      const item = event.target.closest("li");
      if (!item || item.parentElement !== rows) return;
      const at = Array.prototype.indexOf.call(rows.children, item) as number;
      const backward = event.shiftKey;
      if (backward ? at >= OVERSCAN / 2 : at < rows.children.length - OVERSCAN / 2) return;
      flushSync(() =>
        setRange((held) => {
          const next = backward
            ? { start: Math.max(0, held.start - OVERSCAN), end: held.end }
            : { start: held.start, end: Math.min(count, held.end + OVERSCAN) };
          return next.start === held.start && next.end === held.end ? held : next;
        }),
      );
    };
    rows.addEventListener("keydown", onKey);
    return () => rows.removeEventListener("keydown", onKey);
  }, [count]);

  // A list that shrank since the last measure renders what it still has.
  const start = Math.min(range.start, count);
  const end = Math.min(range.end, count);
  return { list, start, end, before: offsets[start], after: offsets[count] - offsets[end] };
}

/** The rows that overlap [top, bottom), widened by OVERSCAN on each side. */
function rangeFor(offsets: Float64Array, top: number, bottom: number) {
  const count = offsets.length - 1;
  const first = rowAt(offsets, top);
  const last = rowAt(offsets, bottom);
  return { start: Math.max(0, first - OVERSCAN), end: Math.min(count, last + 1 + OVERSCAN) };
}

/** The row that holds the position: the last whose top is not below it. */
function rowAt(offsets: Float64Array, position: number): number {
  let low = 0;
  let high = offsets.length - 2;
  if (high < 0) return 0;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle] <= position) low = middle;
    else high = middle - 1;
  }
  return low;
}
