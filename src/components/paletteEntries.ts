import { defaultFilter } from "cmdk";
import { Brain, GitBranch, MessageSquare, Settings, Zap, type LucideIcon } from "lucide-react";
import { sendWindowEvent, WINDOW_EVENTS } from "../lib/windowEvents";

export interface PaletteEntry {
  id: string;
  label: string;
  group: string;
  icon: LucideIcon;
  run(): void;
}

const showTab = (tab: string) => () => sendWindowEvent(WINDOW_EVENTS.setRightTab, tab);

export const PALETTE_ENTRIES: readonly PaletteEntry[] = [
  {
    id: "new-session",
    label: "New Session",
    group: "Sessions",
    icon: MessageSquare,
    run: () => sendWindowEvent(WINDOW_EVENTS.menuTrigger, "session.new"),
  },
  { id: "new-task", label: "New Agent Task", group: "Agent", icon: Zap, run: showTab("Agent") },
  { id: "git-review", label: "Open Git Review", group: "Git", icon: GitBranch, run: showTab("Git") },
  { id: "lorekeep", label: "Open Lorekeep", group: "Knowledge", icon: Brain, run: showTab("Neural") },
  {
    id: "settings",
    label: "Open Settings",
    group: "App",
    icon: Settings,
    run: () => sendWindowEvent(WINDOW_EVENTS.settingsOpen),
  },
];

/** Whether the letters of `query` occur in `text` in this order, ignoring case and blanks. */
export function inOrder(text: string, query: string): boolean {
  const haystack = text.toLowerCase();
  let at = 0;
  for (const letter of query.toLowerCase().replace(/\s+/g, "")) {
    at = haystack.indexOf(letter, at);
    if (at < 0) return false;
    at += 1;
  }
  return true;
}

/**
 * The palette's ranking: entries whose label holds the query's letters in order, closer
 * matches (letters together, at word starts) first. The library's own score alone also lets
 * swapped letters through.
 */
export function paletteScore(label: string, query: string): number {
  if (!inOrder(label, query)) return 0;
  // Never 0 for a match, so that no matching entry is hidden by a low score.
  return Math.max(defaultFilter(label, query), Number.EPSILON);
}
