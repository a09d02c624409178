import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { gateway, obj, workflow, type Attachment } from "../../../lib/gateway";
import { useStayAwake } from "../../../lib/motion/rest";
import { useSessionStore } from "../../../lib/store";
import { beginLoad } from "../../../lib/thread/loads";
import { sessionDirectory } from "../../../lib/thread/records";
import { ThreadSender, type SendChoice, type SendOutcome } from "../../../lib/thread/sender";
import { ChatInput } from "../composer/ChatInput";
import { GoalCard } from "./GoalCard";
import { MessageRow } from "./MessageRow";
import { ThreadEmpty } from "./ThreadEmpty";

const NO_MESSAGES: readonly unknown[] = [];
/**
 * The newest messages the thread renders; scrolling to the top renders as many more. A long
 * session keeps its messages in the store, but not a rendered tree for each of them.
 */
export const THREAD_WINDOW = 40;

/** Loads the active session's messages and workflow status whenever it or its directory changes. */
function useSessionLoad(active: string | null, directory: string | undefined) {
  useEffect(() => {
    if (!active) return;
    const ticket = beginLoad(active);
    let dropped = false;
    Promise.all([gateway.session.messages(active, { directory }), workflow.status(active)]).then(
      ([messages, status]) => {
        if (dropped || !ticket.current()) return;
        const store = useSessionStore.getState();
        store.setMessages(active, messages);
        store.setWorkflow(active, status);
      },
      () => {},
    );
    return () => {
      dropped = true;
    };
  }, [active, directory]);
}

/** Scrolling up to within this many pixels of the top renders earlier messages. */
const EARLIER_AT_PX = 200;

/**
 * How many of the newest messages are rendered: THREAD_WINDOW, and as many more each time the
 * user scrolls up near the top; back to THREAD_WINDOW for another session or a new prompt. The
 * scroll position is kept when earlier messages are added above. Only scrolling up counts, so
 * that following the thread down never renders the earlier ones.
 */
function useWindow(active: string, total: number) {
  const list = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState({ session: active, count: THREAD_WINDOW });
  const count = shown.session === active ? shown.count : THREAD_WINDOW;
  const start = Math.max(0, total - count);
  const heightBefore = useRef<number | null>(null);

  useEffect(() => {
    const root = list.current;
    if (!root || start === 0) return;
    let last = root.scrollTop;
    const onScroll = () => {
      const up = root.scrollTop < last;
      last = root.scrollTop;
      if (!up || root.scrollTop > EARLIER_AT_PX || heightBefore.current !== null) return;
      heightBefore.current = root.scrollHeight;
      setShown({ session: active, count: count + THREAD_WINDOW });
    };
    root.addEventListener("scroll", onScroll, { passive: true });
    return () => root.removeEventListener("scroll", onScroll);
  }, [active, count, start]);

  useLayoutEffect(() => {
    const root = list.current;
    if (heightBefore.current === null || !root) return;
    root.scrollTop += root.scrollHeight - heightBefore.current;
    heightBefore.current = null;
  }, [count]);

  const reset = useCallback(() => setShown({ session: active, count: THREAD_WINDOW }), [active]);
  // Only the list scrolls: scrolling an element at its end into view would lay out and scroll
  // every ancestor as well.
  const toEnd = useCallback(() => {
    const root = list.current;
    if (root) root.scrollTop = root.scrollHeight;
  }, []);
  return { list, start, reset, toEnd };
}

/** The sender of the pane: one for its whole life, its runs ended with it. */
function useSender(onFailed: (id: string) => void) {
  const [sending, setSending] = useState(false);
  const [sender] = useState(() => new ThreadSender({ sending: setSending, failed: onFailed }));
  useEffect(() => () => sender.dispose(), [sender]);
  return { sender, sending };
}

/** The runs of a session that leaves the session list (it was deleted) end. */
function useLeaving(sender: ThreadSender) {
  const sessions = useSessionStore((state) => state.sessions);
  const known = useRef(new Set<string>());
  useEffect(() => {
    const now = new Set(sessions.map((session) => String(obj(session).id)));
    for (const id of known.current) if (!now.has(id)) sender.leave(id);
    known.current = now;
  }, [sessions, sender]);
}

function ActiveThread({
  active,
  sender,
  sending,
  failed,
}: {
  active: string;
  sender: ThreadSender;
  sending: boolean;
  failed: ReadonlySet<string>;
}) {
  const messages = useSessionStore((state) => state.messages[active] ?? NO_MESSAGES);
  const status = useSessionStore((state) => state.workflow[active] ?? null);
  const streams = useSessionStore((state) => Boolean(state.streaming[active]));
  const bottom = useRef<HTMLDivElement>(null);
  const { list, start, reset, toEnd } = useWindow(active, messages.length);

  useEffect(() => {
    bottom.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [messages.length]);

  const fork = useCallback(
    async (messageId: string) => {
      const { sessions } = useSessionStore.getState();
      try {
        const session = await gateway.session.fork(active, messageId, {
          directory: sessionDirectory(sessions, active),
        });
        if (typeof obj(session).id !== "string") return;
        const store = useSessionStore.getState();
        store.addSession(session);
        store.setActive(session.id);
      } catch {
        // The button is enabled again; nothing else changes.
      }
    },
    [active],
  );

  const send = useCallback(
    (text: string, attachments: Attachment[], choice: SendChoice): Promise<SendOutcome> => {
      reset();
      return sender.send(text, attachments, choice);
    },
    [sender, reset],
  );
  const abort = useCallback(() => sender.stop(), [sender]);

  // Rows by position: the streaming row stands where the stored reply will stand.
  const rows = messages.slice(start).map((message, offset) => {
    const index = start + offset;
    const id = obj(obj(message).info).id;
    return (
      <MessageRow
        key={index}
        message={message}
        failed={typeof id === "string" && failed.has(id)}
        onFork={fork}
      />
    );
  });
  // A growing reply is followed in the frame that renders it, without a scroll animation: the
  // streaming row calls `toEnd` right after its commit, so the frame lays the thread out and
  // paints it once, and no later frame is spent on the scroll alone.
  rows.push(<MessageRow key={messages.length} streamingIn={active} onGrow={toEnd} onFork={fork} />);

  return (
    <section data-component="thread-pane" aria-label="Thread" className="flex h-full min-h-0 flex-col">
      <div ref={list} className="min-h-0 flex-1 space-y-4 overflow-y-auto p-4 [overflow-anchor:none]">
        {status && <GoalCard status={status} />}
        {messages.length === 0 && !streams && (
          <p className="text-center text-sm text-muted-foreground">Sende eine Nachricht, um loszulegen.</p>
        )}
        {rows}
        <div ref={bottom} aria-hidden />
      </div>
      <ChatInput onSend={send} onAbort={abort} sending={sending} />
    </section>
  );
}

/** The middle panel: the active session's conversation and the composer, or the empty state. */
export function ThreadPane() {
  const active = useSessionStore((state) => state.active);
  const directory = useSessionStore((state) => sessionDirectory(state.sessions, state.active));
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());
  const markFailed = useCallback((id: string) => setFailed((set) => new Set(set).add(id)), []);
  const { sender, sending } = useSender(markFailed);
  // Someone waiting for a reply is there even without typing; its marks keep moving.
  useStayAwake(sending);

  useSessionLoad(active, directory);
  useLeaving(sender);

  if (!active) return <ThreadEmpty />;
  return <ActiveThread active={active} sender={sender} sending={sending} failed={failed} />;
}
