import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

/**
 * The newest messages the thread renders; scrolling to the top renders as many more. A long
 * session keeps its messages in the store, but not a rendered tree for each of them.
 */
export const THREAD_WINDOW = 40;

/** Scrolling up to within this many pixels of the top renders earlier messages. */
const EARLIER_AT_PX = 200;
/** A reader this close to the end of the thread is following it. */
const FOLLOW_PX = 48;

/** Whether the list's content fits without scrolling, in a list that is laid out at all. */
const fits = (root: HTMLElement) => root.clientHeight > 0 && root.scrollHeight <= root.clientHeight;

/**
 * How many of the newest messages are rendered: THREAD_WINDOW, as many more each time the
 * user scrolls up near the top, and more still while they do not fill the pane (with nothing to
 * scroll, scrolling up could never reach them); back to THREAD_WINDOW for another session or a
 * new prompt. The scroll position is kept when earlier messages are added above. Only scrolling
 * up counts, so that following the thread down never renders the earlier ones.
 *
 * A reader at the end of the thread stays there while its content changes size: when the
 * stored reply replaces the streamed one, its blocks finish rendering, or Stop takes the
 * streaming row away.
 */
export function useThreadWindow(active: string, total: number) {
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const [shown, setShown] = useState({ session: active, count: THREAD_WINDOW });
  const count = shown.session === active ? shown.count : THREAD_WINDOW;
  const start = Math.max(0, total - count);
  const heightBefore = useRef<number | null>(null);
  const more = useCallback(
    () => setShown({ session: active, count: count + THREAD_WINDOW }),
    [active, count],
  );

  useEffect(() => {
    const root = list.current;
    if (!root) return;
    let last = root.scrollTop;
    const onScroll = () => {
      const up = root.scrollTop < last;
      last = root.scrollTop;
      // Only the reader leaves the end, by scrolling up: a scroll of ours that lands after the
      // content grew again is still following it.
      const near = root.scrollHeight - root.scrollTop - root.clientHeight <= FOLLOW_PX;
      if (near) following.current = true;
      else if (up) following.current = false;
      if (start === 0 || !up || root.scrollTop > EARLIER_AT_PX || heightBefore.current !== null) return;
      heightBefore.current = root.scrollHeight;
      more();
    };
    root.addEventListener("scroll", onScroll, { passive: true });
    return () => root.removeEventListener("scroll", onScroll);
  }, [start, more]);

  useLayoutEffect(() => {
    const root = list.current;
    if (heightBefore.current === null || !root) return;
    root.scrollTop += root.scrollHeight - heightBefore.current;
    heightBefore.current = null;
  }, [count]);

  useLayoutEffect(() => {
    const root = list.current;
    if (root && start > 0 && fits(root)) more();
  }, [start, more]);

  useEffect(() => {
    const root = list.current;
    const rows = content.current;
    if (!root || !rows || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (following.current) root.scrollTop = root.scrollHeight;
      if (start > 0 && fits(root)) more();
    });
    observer.observe(root);
    observer.observe(rows);
    return () => observer.disconnect();
  }, [start, more]);

  const reset = useCallback(() => setShown({ session: active, count: THREAD_WINDOW }), [active]);
  // Only the list scrolls: scrolling an element at its end into view would lay out and scroll
  // every ancestor as well.
  const toEnd = useCallback(() => {
    const root = list.current;
    following.current = true;
    if (root) root.scrollTop = root.scrollHeight;
  }, []);
  return { list, content, start, reset, toEnd };
}
