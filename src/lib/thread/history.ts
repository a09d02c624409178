// The messages of the shown session, held a window at a time: the newest when it is shown, only
// the new ones after a reply, earlier or later ones as the reader scrolls. Messages far outside
// the rendered rows are dropped and fetched again when the reader comes back to them.
import { gateway, obj, type Message } from "../gateway";
import { useSessionStore, WHOLE_LIST, type MessageWindow } from "../store/session";
import { beginLoad } from "./loads";
import { OPTIMISTIC_PREFIX } from "./records";

/** The messages fetched and rendered at a time. */
export const PAGE = 40;
/** The most messages held for a session the reader scrolls through. */
export const HELD_MOST = 4 * PAGE;

const store = () => useSessionStore.getState();

const idOf = (message: Message) => String(obj(obj(message).info).id ?? "");

/** A message the sidecar holds as it will stay: not optimistic, and not a reply still being written. */
function settled(message: Message): boolean {
  const info = obj(obj(message).info);
  if (String(info.id ?? "").startsWith(OPTIMISTIC_PREFIX) || typeof info.id !== "string") return false;
  return info.role !== "assistant" || typeof obj(info.time).completed === "number";
}

/** The index of the first rendered message of the held list. */
export function renderedStart(window: MessageWindow, held: number): number {
  return window.from === null ? Math.max(0, held - PAGE) : Math.max(0, window.from - window.first);
}

/**
 * Holds the list, without more than one page of unrendered messages before the rendered ones;
 * `endStream` as the store's `holdMessages`.
 */
function hold(session: string, list: Message[], window: MessageWindow, endStream = false): void {
  const spare = renderedStart(window, list.length) - PAGE;
  if (spare > 0) {
    list = list.slice(spare);
    window = { ...window, first: window.first + spare, older: true };
  }
  store().holdMessages(session, list, window, endStream);
}

/** The newest page of the session's messages. */
export const fetchNewest = (session: string, directory?: string) =>
  gateway.session.messages(session, { directory, limit: PAGE });

/** Holds the newest page `fetchNewest` gave, rendered from its end. */
export function holdNewest(session: string, list: Message[], endStream = false): void {
  const first = store().windows[session]?.first ?? 0;
  hold(session, list, { first, from: null, older: list.length >= PAGE, newer: false }, endStream);
}

const optimistic = (message: Message) => idOf(message).startsWith(OPTIMISTIC_PREFIX);

/**
 * Holds the newest page of a fetch that may have been overtaken by a prompt: the prompts sent
 * meanwhile (still optimistic) stay after it and keep their numbers, so that neither their rows
 * nor the reply streaming below them are made again.
 */
export function holdNewestKeepingSent(session: string, newest: Message[]): void {
  const held = store().messages[session] ?? [];
  const sent = held.filter(optimistic);
  if (sent.length === 0) return holdNewest(session, newest);
  const window = store().windows[session] ?? WHOLE_LIST;
  const list = [...newest, ...sent];
  const first = window.first + held.length - list.length;
  hold(session, list, { first, from: null, older: newest.length >= PAGE, newer: false });
}

/**
 * After a reply: fetches the messages after the last settled one held and puts them in place
 * of what follows it (the optimistic prompt, a reply that was still being written), and ends
 * the streaming reply in the same update: the streaming row turns into the stored reply in
 * place, and no frame shows both. Returns whether the list held now is the stored one; false
 * when the fetch failed or was overtaken.
 */
export async function loadAfterReply(session: string, directory?: string): Promise<boolean> {
  const held = store().messages[session];
  // A session not shown holds nothing; a reader gone far back gets the reply scrolling down.
  if (!held) return false;
  const window = store().windows[session];
  if (window?.newer && window.from !== null) return true;
  const ticket = beginLoad(session);
  const anchor = window?.newer ? undefined : held.findLast(settled);
  if (!anchor) {
    const list = await fetchNewest(session, directory);
    if (!ticket.current() || !store().messages[session]) return false;
    holdNewest(session, list, true);
    return true;
  }
  const fresh = await gateway.session.messages(session, { directory, after: idOf(anchor) });
  const now = store().messages[session];
  // Earlier messages may have come in front meanwhile: the settled one is found where it is now.
  const at = now?.indexOf(anchor) ?? -1;
  if (!ticket.current() || !now || at < 0) return false;
  hold(session, [...now.slice(0, at + 1), ...fresh], store().windows[session] ?? WHOLE_LIST, true);
  return true;
}

let loading: Promise<unknown> | null = null;

/**
 * Fetches the page before the first held message and renders it; `beforeChange` runs just
 * before the rows change. Messages beyond HELD_MOST at the end are dropped.
 */
export async function loadOlder(session: string, directory: string | undefined, beforeChange: () => void) {
  const held = store().messages[session];
  const window = store().windows[session];
  if (loading || !held?.length || !window?.older) return;
  const request = gateway.session.messages(session, { directory, before: idOf(held[0]), limit: PAGE });
  loading = request;
  try {
    const page = await request;
    // A list that changed meanwhile (a reply came, the session was left) keeps its rows.
    if (store().messages[session] !== held) return;
    const first = window.first - page.length;
    let list = [...page, ...held];
    let newer = window.newer;
    if (list.length > HELD_MOST) {
      list = list.slice(0, HELD_MOST);
      newer = true;
    }
    beforeChange();
    store().holdMessages(session, list, { first, from: first, older: page.length >= PAGE, newer });
  } catch {
    // Scrolling up again tries again.
  } finally {
    loading = null;
  }
}

/**
 * Fetches the page after the last held message, for a reader coming back down; messages beyond
 * HELD_MOST at the start are dropped.
 */
export async function loadNewer(session: string, directory: string | undefined, beforeChange: () => void) {
  const held = store().messages[session];
  const window = store().windows[session];
  if (loading || !held?.length || !window?.newer) return;
  const request = gateway.session.messages(session, { directory, after: idOf(held.at(-1)!), limit: PAGE });
  loading = request;
  try {
    const page = await request;
    if (store().messages[session] !== held) return;
    let list = [...held, ...page];
    const drop = Math.max(0, list.length - HELD_MOST);
    list = list.slice(drop);
    const first = window.first + drop;
    const from = window.from === null ? null : Math.max(window.from, first);
    beforeChange();
    store().holdMessages(session, list, {
      first,
      from,
      older: window.older || drop > 0,
      newer: page.length >= PAGE,
    });
  } catch {
    // Scrolling down again tries again.
  } finally {
    loading = null;
  }
}
