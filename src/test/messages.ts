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
