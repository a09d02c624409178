import { useCallback, useEffect, useRef, useState } from "react";
import { gateway, obj, workflow, type Attachment } from "../../../lib/gateway";
import { useStayAwake } from "../../../lib/motion/rest";
import { useSessionStore } from "../../../lib/store";
import { fetchNewest, holdNewestKeepingSent } from "../../../lib/thread/history";
import { beginLoad } from "../../../lib/thread/loads";
import { sessionDirectory } from "../../../lib/thread/records";
import { ThreadSender, type SendChoice, type SendOutcome } from "../../../lib/thread/sender";
import { ChatInput } from "../composer/ChatInput";
import { GoalCard } from "./GoalCard";
import { MessageRow } from "./MessageRow";
import { prepareStreamingText } from "./replyBlocks";
import { ThreadEmpty } from "./ThreadEmpty";
import { useThreadWindow } from "./useThreadWindow";

export { THREAD_WINDOW } from "./useThreadWindow";

const NO_MESSAGES: readonly unknown[] = [];

/** Loads the newest of the active session's messages and workflow status whenever it or its directory changes. */
function useSessionLoad(active: string | null, directory: string | undefined) {
  useEffect(() => {
    if (!active) return;
    const ticket = beginLoad(active);
    let dropped = false;
    Promise.all([fetchNewest(active, directory), workflow.status(active)]).then(
      ([messages, status]) => {
        if (dropped || !ticket.current()) return;
        // A prompt may have been sent before the answer came: its row stays.
        holdNewestKeepingSent(active, messages);
        useSessionStore.getState().setWorkflow(active, status);
      },
      () => {},
    );
    return () => {
      dropped = true;
      // A session left holds none of its messages; they are fetched again when it is shown.
      useSessionStore.getState().releaseMessages(active);
    };
  }, [active, directory]);
}

/** The sender of the pane: one for its whole life, its runs ended with it. */
function useSender(onFailed: (id: string, reason: string) => void) {
  const [sending, setSending] = useState(false);
  const [sender] = useState(
    () =>
      new ThreadSender({
        sending: setSending,
        failed: onFailed,
        prepare: prepareStreamingText,
      }),
  );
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
  /** Why the sends of these optimistic messages failed, by message id. */
  failed: ReadonlyMap<string, string>;
}) {
  const messages = useSessionStore((state) => state.messages[active] ?? NO_MESSAGES);
  const status = useSessionStore((state) => state.workflow[active] ?? null);
  const streams = useSessionStore((state) => Boolean(state.streaming[active]));
  const directory = useSessionStore((state) => sessionDirectory(state.sessions, active));
  const { list, content, start, first, reset, toEnd } = useThreadWindow(active, directory, messages.length);

  // New messages at the end (a prompt sent, the stored reply, another session) bring the end
  // into view; earlier ones put in front, or later ones dropped behind the reader, do not.
  const end = first + messages.length;
  const lastEnd = useRef<number | null>(null);
  useEffect(() => {
    if (lastEnd.current === null || end > lastEnd.current) toEnd();
    lastEnd.current = end;
  }, [end, toEnd]);
  useEffect(() => () => void (lastEnd.current = null), [active]);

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

  // Rows by their number in the session: the streaming row stands where the stored reply will
  // stand, and earlier messages put in front leave the rows below as they are.
  const rows = messages.slice(start).map((message, offset) => {
    const index = first + start + offset;
    const id = obj(obj(message).info).id;
    return (
      <MessageRow
        key={index}
        message={message}
        failed={typeof id === "string" ? failed.get(id) : undefined}
        onFork={fork}
      />
    );
  });
  // A growing reply is followed in the frame that renders it, without a scroll animation: the
  // streaming row calls `toEnd` right after its commit, so the frame lays the thread out and
  // paints it once, and no later frame is spent on the scroll alone.
  rows.push(<MessageRow key={first + messages.length} streamingIn={active} onGrow={toEnd} onFork={fork} />);

  return (
    <section data-component="thread-pane" aria-label="Thread" className="flex h-full min-h-0 flex-col">
      <div ref={list} className="min-h-0 flex-1 overflow-y-auto p-4 [overflow-anchor:none]">
        <div ref={content} data-component="thread-rows" className="space-y-4">
          {status && <GoalCard status={status} />}
          {messages.length === 0 && !streams && (
            <p className="text-center text-sm text-muted-foreground">Sende eine Nachricht, um loszulegen.</p>
          )}
          {rows}
        </div>
      </div>
      <ChatInput onSend={send} onAbort={abort} sending={sending} />
    </section>
  );
}

/** The middle panel: the active session's conversation and the composer, or the empty state. */
export function ThreadPane() {
  const active = useSessionStore((state) => state.active);
  const directory = useSessionStore((state) => sessionDirectory(state.sessions, state.active));
  const [failed, setFailed] = useState<ReadonlyMap<string, string>>(() => new Map());
  const markFailed = useCallback(
    (id: string, reason: string) => setFailed((known) => new Map(known).set(id, reason)),
    [],
  );
  const { sender, sending } = useSender(markFailed);
  // Someone waiting for a reply is there even without typing; its marks keep moving.
  useStayAwake(sending);

  useSessionLoad(active, directory);
  useLeaving(sender);

  if (!active) return <ThreadEmpty />;
  return <ActiveThread active={active} sender={sender} sending={sending} failed={failed} />;
}
