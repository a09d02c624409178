// How the knowledge panel counts and describes the memory's entries.
import type { KnowledgeEntry } from "../../../lib/gateway";

/** The number of entries per type, types in the order they first occur. */
export function countByType(entries: readonly KnowledgeEntry[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const entry of entries) counts.set(entry.type, (counts.get(entry.type) ?? 0) + 1);
  return [...counts];
}

/** The muted line under an entry: type, kind, count, state and creation time. */
export function entryLine(entry: KnowledgeEntry): string {
  const parts: string[] = [entry.type];
  if (entry.kind) parts.push(entry.kind);
  if (entry.count !== undefined && entry.count > 1) parts.push(`${entry.count}×`);
  if (entry.done !== undefined) parts.push(entry.done ? "erledigt" : "offen");
  if (entry.created > 0) parts.push(new Date(entry.created).toLocaleString());
  return parts.join(" · ");
}
