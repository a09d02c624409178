import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { useSessionStore, WHOLE_LIST } from "../../../lib/store/session";
import {
  PAGE,
  fetchNewest,
  holdNewestKeepingSent,
  loadNewer,
  loadOlder,
  renderedStart,
} from "../../../lib/thread/history";
import { beginLoad } from "../../../lib/thread/loads";

/**
 * The newest messages the thread renders; scrolling to the top renders as many more. A long
 * session holds only the messages around those rendered, and no rendered tree for the others.
 */
export const THREAD_WINDOW = PAGE;

/** Scrolling to within this many pixels of the top (or the end) renders more messages. */
const EARLIER_AT_PX = 200;
/** A reader this close to the end of the thread is following it. */
const FOLLOW_PX = 48;

/** Whether the list's content fits without scrolling, in a list that is laid out at all. */
const fits = (root: HTMLElement) => root.clientHeight > 0 && root.scrollHeight <= root.clientHeight;

/**
 * Which of the held messages are rendered: the newest THREAD_WINDOW, as many earlier ones
 * each time the user scrolls up near the top (fetched when they are not held), and more still
 * while they do not fill the pane (with nothing to scroll, scrolling up could never reach them);
 * the newest again on a new prompt. Only scrolling up counts, so that following the thread down
 * never renders the earlier ones. Rows coming or going above the reader keep the reader's place.
 *
 * A reader at the end of the thread stays there while its content changes size: when the
 * stored reply replaces the streamed one, its blocks finish rendering, or Stop takes the
 * streaming row away.
 */
export function useThreadWindow(active: string, directory: string | undefined, total: number) {
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const window = useSessionStore((state) => state.windows[active] ?? WHOLE_LIST);
  const start = renderedStart(window, total);
  const earlierLeft = start > 0 || window.older;
  // The first row in view and its distance from the list's top, taken before rows change above it.
  const place = useRef<{ id: string; top: number } | null>(null);

  const holdPlace = useCallback(() => {
    const root = list.current;
    place.current = null;
    if (!root || !content.current) return;
    const top = root.getBoundingClientRect().top;
    for (const row of content.current.querySelectorAll<HTMLElement>("[data-message-id]")) {
      const box = row.getBoundingClientRect();
      if (box.bottom <= top) continue;
      place.current = { id: row.dataset.messageId ?? "", top: box.top - top };
      return;
    }
  }, []);

  const earlier = useCallback(() => {
    if (start === 0) return void loadOlder(active, directory, holdPlace);
    holdPlace();
    useSessionStore.getState().showFrom(active, window.first + Math.max(0, start - PAGE));
  }, [active, directory, start, window.first, holdPlace]);

  useEffect(() => {
    const root = list.current;
    if (!root) return;
    let last = root.scrollTop;
    const onScroll = () => {
      const up = root.scrollTop < last;
      last = root.scrollTop;
      const below = root.scrollHeight - root.scrollTop - root.clientHeight;
      // Only the reader leaves the end, by scrolling up: a scroll of ours that lands after the
      // content grew again is still following it.
      if (below <= FOLLOW_PX) following.current = true;
      else if (up) following.current = false;
      if (up && earlierLeft && root.scrollTop <= EARLIER_AT_PX) earlier();
      else if (!up && window.newer && below <= EARLIER_AT_PX) void loadNewer(active, directory, holdPlace);
    };
    root.addEventListener("scroll", onScroll, { passive: true });
    return () => root.removeEventListener("scroll", onScroll);
  }, [active, directory, earlierLeft, earlier, window.newer, holdPlace]);

  // In the commit that changed the rows: the row that was in view is put back where it was.
  useLayoutEffect(() => {
    const root = list.current;
    const kept = place.current;
    if (!root || !kept) return;
    place.current = null;
    const row = content.current?.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(kept.id)}"]`);
    if (row) root.scrollTop += row.getBoundingClientRect().top - root.getBoundingClientRect().top - kept.top;
  });

  useLayoutEffect(() => {
    const root = list.current;
    if (root && earlierLeft && fits(root)) earlier();
  }, [earlierLeft, earlier]);

  useEffect(() => {
    const root = list.current;
    const rows = content.current;
    if (!root || !rows || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (following.current) root.scrollTop = root.scrollHeight;
      if (earlierLeft && fits(root)) earlier();
    });
    observer.observe(root);
    observer.observe(rows);
    return () => observer.disconnect();
  }, [earlierLeft, earlier]);

  // A prompt brings the newest messages back, fetched again when the reader had gone far back.
  const reset = useCallback(() => {
    const store = useSessionStore.getState();
    store.showFrom(active, null);
    if (!store.windows[active]?.newer) return;
    const ticket = beginLoad(active);
    fetchNewest(active, directory).then(
      (newest) => {
        if (ticket.current()) holdNewestKeepingSent(active, newest);
      },
      () => {},
    );
  }, [active, directory]);
  // Only the list scrolls: scrolling an element at its end into view would lay out and scroll
  // every ancestor as well.
  const toEnd = useCallback(() => {
    const root = list.current;
    following.current = true;
    if (root) root.scrollTop = root.scrollHeight;
  }, []);
  return { list, content, start, first: window.first, reset, toEnd };
}
