// Sessions, messages, streamed reply text and workflow status: memory only, filled from the
// sidecar on every start.
import { create } from "zustand";
import type { Message, Session, WorkflowStatus } from "../gateway";
import { reuseEqual } from "./reuse";

/**
 * Which part of a session's stored messages the page holds: a long session is held a window
 * at a time. `first` numbers the first held message (going down by one for each earlier
 * message put in front), so that a row keeps its number while messages come and go around it.
 */
export interface MessageWindow {
  first: number;
  /** The number of the first rendered message; null renders the newest. */
  from: number | null;
  /** Whether the session has stored messages before, or after, those held. */
  older: boolean;
  newer: boolean;
}

export const WHOLE_LIST: MessageWindow = { first: 0, from: null, older: false, newer: false };

interface SessionState {
  sessions: Session[];
  active: string | null;
  messages: Record<string, Message[]>;
  windows: Record<string, MessageWindow>;
  /** The reply text received so far while a reply streams. */
  streaming: Record<string, string>;
  workflow: Record<string, WorkflowStatus | null>;
  setSessions(list: Session[]): void;
  setActive(id: string | null): void;
  /** Holds the whole list of a session's messages. */
  setMessages(id: string, list: Message[]): void;
  /** Holds part of a session's messages: those `window` tells. */
  /** Holds the list; `endStream` drops the streaming reply in the same update, the stored one in its place. */
  holdMessages(id: string, list: Message[], window: MessageWindow, endStream?: boolean): void;
  /** Renders from the message numbered `from` (null: the newest). */
  showFrom(id: string, from: number | null): void;
  /** Forgets the session's messages: it is not shown any more. */
  releaseMessages(id: string): void;
  setWorkflow(id: string, status: WorkflowStatus | null): void;
  appendMessage(id: string, message: Message): void;
  appendStreamChunk(id: string, chunk: { text: string; done?: boolean }): void;
  clearStream(id: string): void;
  addSession(session: Session): void;
  upsertSession(session: Session): void;
  removeSession(id: string): void;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const next = { ...map };
  delete next[key];
  return next;
}

const sameWindow = (a: MessageWindow | undefined, b: MessageWindow) =>
  a !== undefined && a.first === b.first && a.from === b.from && a.older === b.older && a.newer === b.newer;

export const useSessionStore = create<SessionState>()((set) => ({
  sessions: [],
  active: null,
  messages: {},
  windows: {},
  streaming: {},
  workflow: {},

  setSessions: (list) => set({ sessions: list }),
  setActive: (id) => set({ active: id }),
  setMessages: (id, list) =>
    set((state) => {
      const kept = reuseEqual(state.messages[id], list);
      const window = { ...WHOLE_LIST, first: state.windows[id]?.first ?? 0 };
      if (kept === state.messages[id] && sameWindow(state.windows[id], window)) return state;
      return { messages: { ...state.messages, [id]: kept }, windows: { ...state.windows, [id]: window } };
    }),
  holdMessages: (id, list, window, endStream = false) =>
    set((state) => ({
      messages: { ...state.messages, [id]: list },
      windows: { ...state.windows, [id]: window },
      ...(endStream && { streaming: without(state.streaming, id) }),
    })),
  showFrom: (id, from) =>
    set((state) => {
      const window = state.windows[id] ?? WHOLE_LIST;
      return window.from === from ? state : { windows: { ...state.windows, [id]: { ...window, from } } };
    }),
  releaseMessages: (id) =>
    set((state) => ({ messages: without(state.messages, id), windows: without(state.windows, id) })),
  setWorkflow: (id, status) => set((state) => ({ workflow: { ...state.workflow, [id]: status } })),

  appendMessage: (id, message) =>
    set((state) => ({ messages: { ...state.messages, [id]: [...(state.messages[id] ?? []), message] } })),

  // Every chunk is appended, the last one (done) included.
  appendStreamChunk: (id, { text }) =>
    set((state) => ({ streaming: { ...state.streaming, [id]: (state.streaming[id] ?? "") + text } })),

  clearStream: (id) => set((state) => ({ streaming: without(state.streaming, id) })),

  addSession: (session) =>
    set((state) => ({ sessions: [session, ...state.sessions.filter((item) => item.id !== session.id)] })),

  upsertSession: (session) =>
    set((state) => {
      const index = state.sessions.findIndex((item) => item.id === session.id);
      if (index < 0) return { sessions: [session, ...state.sessions] };
      const sessions = [...state.sessions];
      sessions[index] = session;
      return { sessions };
    }),

  removeSession: (id) =>
    set((state) => {
      const sessions = state.sessions.filter((item) => item.id !== id);
      return {
        sessions,
        messages: without(state.messages, id),
        windows: without(state.windows, id),
        streaming: without(state.streaming, id),
        workflow: without(state.workflow, id),
        active: state.active === id ? (sessions[0]?.id ?? null) : state.active,
      };
    }),
}));
