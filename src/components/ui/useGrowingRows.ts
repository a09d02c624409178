import { useCallback, useEffect, useRef, useState } from "react";
import { ROW_SCROLLER } from "./useRowWindow";

/**
 * How many of a list's first rows are rendered, for rows whose heights are only known once laid
 * out: `page` at first, and `page` more whenever the scroller around the list (the element marked
 * ROW_SCROLLER) is scrolled to within one view of its end or is not filled. Each page is added
 * after the one before it was painted, so no single task lays out more than one.
 */
export function useGrowingRows<E extends HTMLElement>(total: number, page: number) {
  const list = useRef<E>(null);
  const [count, setCount] = useState(page);

  const check = useCallback(() => {
    const scroller = list.current?.closest<HTMLElement>(`[${ROW_SCROLLER}]`);
    // Nothing is laid out in a hidden scroller: its end is not near.
    if (!scroller || scroller.clientHeight === 0 || count >= total) return;
    const left = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
    if (left <= scroller.clientHeight) setCount(count + page);
  }, [count, total, page]);

  useEffect(check, [check]);

  useEffect(() => {
    const scroller = list.current?.closest<HTMLElement>(`[${ROW_SCROLLER}]`);
    if (!scroller) return;
    scroller.addEventListener("scroll", check, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(check);
    observer?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", check);
      observer?.disconnect();
    };
  }, [check]);

  return { list, count: Math.min(count, total) };
}
