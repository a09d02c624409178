// What the thread shows of a message or a session, read tolerantly: a record with a missing or
// differently typed field is shown as far as it can be read, never as an error.
import {
  num,
  obj,
  partsToText,
  partsToTools,
  str,
  type Message,
  type MessagePart,
  type Session,
} from "../gateway";

export const OPTIMISTIC_PREFIX = "optimistic-";

export interface ToolView {
  label: string;
  status: string;
  /** The chip's tooltip: the call's main argument and, for an error, the error's text. */
  detail?: string;
}

/** The arguments that tell one call of a tool from another, in order of preference. */
const MAIN_ARGUMENTS = ["path", "command", "pattern"] as const;

export interface MessageView {
  id: string;
  role: string;
  text: string;
  tools: ToolView[];
  cost?: number;
  tokens: { input: number; output: number };
  /** Whether the sidecar holds this message (an optimistic one it does not yet). */
  stored: boolean;
}

function readParts(value: unknown): MessagePart[] {
  if (!Array.isArray(value)) return [];
  return value.filter((part): part is MessagePart => typeof part === "object" && part !== null);
}

export function readTool(part: MessagePart): ToolView {
  const state = obj(part.state);
  const status = str(state.status) ?? "completed";
  const input = obj(state.input);
  const argument = MAIN_ARGUMENTS.map((key) => str(input[key])).find(Boolean);
  const error = status === "error" ? str(state.error) : undefined;
  const detail = [argument, error].filter(Boolean).join("\n") || undefined;
  return { label: str(part.name) ?? str(part.tool) ?? "tool", status, detail };
}

export function viewMessage(message: unknown): MessageView {
  const record = obj(message);
  const info = obj(record.info);
  const parts = readParts(record.parts);
  const tokens = obj(info.tokens);
  const id = str(info.id) ?? "";
  return {
    id,
    role: str(info.role) ?? "assistant",
    text: partsToText(parts),
    tools: partsToTools(parts).map(readTool),
    cost: num(info.cost),
    tokens: { input: num(tokens.input) ?? 0, output: num(tokens.output) ?? 0 },
    stored: id !== "" && !id.startsWith(OPTIMISTIC_PREFIX),
  };
}

/** The directory every call of the session carries, when it has one. */
export function sessionDirectory(sessions: readonly Session[], id: string | null): string | undefined {
  if (id === null) return undefined;
  const session = sessions.find((item) => obj(item).id === id);
  const directory = str(obj(session).directory);
  return directory || undefined;
}

export function optimisticMessage(session: string, text: string, now = Date.now()): Message {
  return {
    info: { id: `${OPTIMISTIC_PREFIX}${now}`, sessionID: session, role: "user", time: { created: now } },
    parts: [{ type: "text", text }],
  };
}
