// The knowledge memory: decisions, preferences, workflows, errors and to-dos.
import { arr, json, num, obj, send, str } from "./read";

export type KnowledgeType = "decision" | "preference" | "workflow" | "error" | "todo";
/** A workflow entry is learnt by the sidecar and cannot be entered by hand. */
export type KnowledgeRemember = Exclude<KnowledgeType, "workflow">;

export interface KnowledgeEntry {
  id: string;
  text: string;
  type: KnowledgeType;
  source?: string;
  created: number;
  done?: boolean;
  count?: number;
  /** The sidecar's own type word. */
  kind?: string;
}

const GROUPS: readonly [string, KnowledgeType][] = [
  ["decisions", "decision"],
  ["preferences", "preference"],
  ["workflows", "workflow"],
  ["errors", "error"],
  ["todos", "todo"],
];

export function readKnowledgeEntry(value: unknown, type: KnowledgeType): KnowledgeEntry {
  const o = obj(value);
  const text = str(o.text) ?? str(o.pattern) ?? "";
  return {
    id: str(o.id) ?? `${type}:${text}`,
    text,
    type,
    source: str(o.source),
    created: num(o.created) ?? num(o.lastSeen) ?? 0,
    done: typeof o.done === "boolean" ? o.done : undefined,
    count: typeof o.count === "number" ? o.count : undefined,
    kind: str(o.type),
  };
}

export const knowledge = {
  /** Every group's entries, newest first; entries of equal age keep the groups' order. */
  list: async (): Promise<KnowledgeEntry[]> => {
    const answer = obj(await json("/knowledge"));
    const entries = GROUPS.flatMap(([group, type]) =>
      arr(answer[group], (item) => readKnowledgeEntry(item, type)),
    );
    return entries.sort((a, b) => b.created - a.created);
  },

  remember: (text: string, type: KnowledgeRemember = "decision") =>
    send("/knowledge/remember", { method: "POST", body: JSON.stringify({ text, type }) }),

  forget: async ({ id, text }: { id: string; text: string }) =>
    str(
      obj(await json("/knowledge/forget", { method: "POST", body: JSON.stringify({ id, text }) })).message,
    ) ?? "",

  systemPrompt: async () => str(obj(await json("/knowledge/system-prompt")).content) ?? "",
};
