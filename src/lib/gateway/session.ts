// Conversations: sessions, their messages, the streamed prompt, and the goal workflow.
import { streamingFetch } from "../sidecar";
import { first, json, num, obj, query, send, str } from "./read";

export interface SessionProject {
  id: string;
  name?: string;
  worktree: string;
}

/** Passed on exactly as the sidecar gives it: any field may be missing or differently typed. */
export interface Session {
  id: string;
  title?: string;
  directory?: string;
  path?: string;
  created_at: number;
  updated_at?: number;
  archived?: boolean;
  parentID?: string;
  projectID?: string;
  project?: SessionProject | null;
  time?: { created?: number; updated?: number; archived?: number };
}

export interface MessagePart {
  type: string;
  id?: string;
  text?: string;
  name?: string;
  tool?: string;
  state?: {
    status?: string;
    input?: unknown;
    output?: unknown;
    error?: string;
    metadata?: Record<string, unknown>;
    time?: { start?: number; end?: number };
  };
  [field: string]: unknown;
}

export interface MessageInfo {
  id: string;
  sessionID: string;
  role: "user" | "assistant" | "tool";
  time: { created?: number; completed?: number };
  agent?: string;
  model?: { providerID: string; modelID: string; variant?: string };
  cost?: number;
  tokens?: { input?: number; output?: number; reasoning?: number; cache?: { read?: number; write?: number } };
}

export interface Message {
  info: MessageInfo;
  parts: MessagePart[];
}

export interface MessageRange {
  after?: string;
  before?: string;
  limit?: number;
}

export type ChatMode = "plan" | "build" | "auto";

/** A file attached to a prompt. */
export interface Attachment {
  id: string;
  type: "image" | "file";
  name: string;
  mimeType: string;
  /** A data URL for an image or a file that is not text, else the file's text. */
  data: string;
  /** The file's size in bytes. */
  size?: number;
}

export interface WorkflowStatus {
  id: string;
  phase: "plan" | "code" | "test" | "review" | "security" | "final" | "done";
  condition?: string;
  status?: "active" | "completed" | "succeeded" | "blocked" | "failed";
  turn_count?: number;
  last_reason?: string;
  max_turns?: number;
  iterations: number;
  max_iterations?: number;
}

interface DirectoryOption {
  directory?: string;
}

export interface SessionListQuery {
  limit?: number;
  directory?: string;
  search?: string;
  roots?: boolean;
  scope?: "project";
}

export interface PromptRequest {
  content: string;
  model?: string;
  provider?: string;
  attachments?: Attachment[];
  mode?: ChatMode;
  directory?: string;
  /** Ends the request and its reply. */
  signal?: AbortSignal;
}

const PHASES = ["code", "test", "review", "security", "final", "done"] as const;
const STATUSES = ["completed", "succeeded", "blocked", "failed", "active"] as const;

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return allowed.find((item) => item === value);
}

export function readWorkflowStatus(value: unknown): WorkflowStatus {
  const o = obj(value);
  return {
    id: str(o.id) ?? "",
    phase: oneOf(o.phase, PHASES) ?? "plan",
    condition: str(o.condition),
    status: oneOf(o.status, STATUSES),
    turn_count: num(o.turn_count) ?? num(o.turnCount),
    last_reason: str(o.last_reason) ?? str(o.lastReason) ?? str(o.evaluator_reason),
    max_turns: num(o.max_turns) ?? num(o.maxTurns),
    iterations: num(o.iterations) ?? 0,
    max_iterations: num(o.max_iterations) ?? num(o.maxIterations),
  };
}

function listQuery({ limit, directory, search, roots }: SessionListQuery, scope?: "project"): string {
  return query({
    limit: limit ? limit : undefined,
    directory: directory || undefined,
    search: search || undefined,
    roots: roots === undefined ? undefined : String(roots),
    scope,
  });
}

/** The prompt body: mode, model (without a repeated provider prefix), then the parts. */
export function promptBody({ content, model, provider, attachments = [], mode }: PromptRequest) {
  const parts: Record<string, string>[] = [];
  const text = content.trim();
  if (text) parts.push({ type: "text", text });
  for (const attachment of attachments) {
    parts.push({
      type: "file",
      mime: attachment.mimeType || (attachment.type === "image" ? "image/png" : "text/plain"),
      filename: attachment.name,
      url: attachment.data,
    });
  }
  return {
    agent: mode || undefined,
    model:
      provider && model
        ? {
            providerID: provider,
            modelID: model.startsWith(`${provider}/`) ? model.slice(provider.length + 1) : model,
          }
        : undefined,
    parts,
  };
}

export const session = {
  list: (request: SessionListQuery = {}) =>
    json<Session[]>(`/session${listQuery(request, request.scope)}`, { directory: request.directory }),

  global: (request: Omit<SessionListQuery, "scope"> = {}) =>
    json<Session[]>(`/experimental/session${listQuery(request)}`),

  get: (id: string, { directory }: DirectoryOption = {}) => json<Session>(`/session/${id}`, { directory }),

  create: ({ title, directory }: { title?: string; directory?: string } = {}) =>
    json<Session>("/session", { method: "POST", body: JSON.stringify(title ? { title } : {}), directory }),

  update: (
    id: string,
    { title, archive }: { title?: string; archive?: boolean },
    { directory }: DirectoryOption = {},
  ) =>
    json<Session>(`/session/${id}`, {
      method: "PATCH",
      body: JSON.stringify({
        title,
        time: archive === undefined ? undefined : { archived: archive ? Date.now() : null },
      }),
      directory,
    }),

  remove: (id: string, { directory }: DirectoryOption = {}) =>
    send(`/session/${id}`, { method: "DELETE", directory }),

  /**
   * The session's messages, oldest first: all of them, those `after` a message, or the newest
   * `limit` (before the message `before`, when given).
   */
  messages: async (
    id: string,
    { directory, after, before, limit }: DirectoryOption & MessageRange = {},
  ): Promise<Message[]> => {
    const answer = await json(`/session/${id}/message${query({ after, before, limit })}`, { directory });
    if (Array.isArray(answer)) return answer as Message[];
    const items = obj(answer).items;
    return Array.isArray(items) ? (items as Message[]) : [];
  },

  abort: (id: string, { directory }: DirectoryOption = {}) =>
    send(`/session/${id}/abort`, { method: "POST", directory }),

  fork: (id: string, messageID?: string, { directory }: DirectoryOption = {}) =>
    json<Session>(`/session/${id}/fork`, {
      method: "POST",
      body: JSON.stringify(messageID ? { messageID } : {}),
      directory,
    }),

  streamPrompt: (id: string, request: PromptRequest) =>
    streamingFetch(`/session/${id}/message`, promptBody(request), {
      directory: request.directory,
      signal: request.signal,
    }),
};

export const workflow = {
  /** The goal workflow's status, or null when neither route answers. Never fails. */
  status: async (sessionID: string): Promise<WorkflowStatus | null> => {
    try {
      return await first([
        async () => readWorkflowStatus(await json(`/session/${sessionID}/workflow`)),
        async () => readWorkflowStatus(await json(`/agent/workflow/${sessionID}`)),
      ]);
    } catch {
      return null;
    }
  },
};

export function partsToText(parts: readonly MessagePart[]): string {
  return parts
    .filter((part) => part.type === "text" && typeof part.text === "string")
    .map((part) => part.text)
    .join("\n\n");
}

export function partsToTools(parts: readonly MessagePart[]): MessagePart[] {
  return parts.filter((part) => part.type === "tool");
}
