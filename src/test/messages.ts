import type { Message } from "../lib/gateway";

let counter = 0;

/** A stored message of a role with a text. */
export function message(
  role: "user" | "assistant",
  text: string,
  extra: Partial<Message["info"]> = {},
): Message {
  counter += 1;
  return {
    info: { id: `msg_${counter}`, sessionID: "s1", role, time: { created: counter }, ...extra },
    parts: [{ type: "text", text }],
  };
}

/** The part of a stored list that a range asks for, as the sidecar answers it. */
export function pageOf(
  list: Message[],
  { after, before, limit }: { after?: string; before?: string; limit?: number } = {},
): Message[] {
  const at = (id: string) => list.findIndex((item) => item.info.id === id);
  if (after !== undefined) return list.slice(at(after) + 1).slice(0, limit ?? list.length);
  const end = before === undefined ? list.length : at(before);
  return list.slice(limit === undefined ? 0 : Math.max(0, end - limit), end);
}
