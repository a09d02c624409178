// Sessions, messages, streamed reply text and workflow status: memory only, filled from the
// sidecar on every start.
import { create } from "zustand";
import type { Message, Session, WorkflowStatus } from "../gateway";
import { reuseEqual } from "./reuse";

interface SessionState {
  sessions: Session[];
  active: string | null;
  messages: Record<string, Message[]>;
  /** The reply text received so far while a reply streams. */
  streaming: Record<string, string>;
  workflow: Record<string, WorkflowStatus | null>;
  setSessions(list: Session[]): void;
  setActive(id: string | null): void;
  setMessages(id: string, list: Message[]): void;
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

export const useSessionStore = create<SessionState>()((set) => ({
  sessions: [],
  active: null,
  messages: {},
  streaming: {},
  workflow: {},

  setSessions: (list) => set({ sessions: list }),
  setActive: (id) => set({ active: id }),
  setMessages: (id, list) =>
    set((state) => {
      const kept = reuseEqual(state.messages[id], list);
      return kept === state.messages[id] ? state : { messages: { ...state.messages, [id]: kept } };
    }),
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
        streaming: without(state.streaming, id),
        workflow: without(state.workflow, id),
        active: state.active === id ? (sessions[0]?.id ?? null) : state.active,
      };
    }),
}));
