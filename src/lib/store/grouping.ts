// Pure functions that group sessions by project, and sort, name and search them.
import type { Session } from "../gateway";
import type { ProjectItem } from "./project";

/** Sessions a sidebar group shows at first, and how many more each "more" adds. */
export const PAGE = 5;
/** The key of the group of sessions without a project. */
export const NONE = "__none__";

export function norm(path: string | null | undefined): string {
  if (!path) return "";
  const text = path.replace(/\\/g, "/").trim();
  if (text === "/") return text;
  return text.replace(/\/+$/, "");
}

export function inside(dir: string, root: string): boolean {
  const d = norm(dir);
  const r = norm(root);
  if (!d || !r) return false;
  // A project at the file-system root holds every absolute folder.
  return d === r || d.startsWith(r === "/" ? "/" : `${r}/`);
}

const number = (value: unknown) => (typeof value === "number" ? value : undefined);

export function stamp(session: Session): number {
  return (
    number(session.updated_at) ??
    number(session.time?.updated) ??
    number(session.created_at) ??
    number(session.time?.created) ??
    0
  );
}

/** A copy, newest first; equal stamps keep their order. */
export function sort(list: readonly Session[]): Session[] {
  return [...list].sort((a, b) => stamp(b) - stamp(a));
}

export function base(path: string | null | undefined): string {
  return (
    norm(path)
      .split("/")
      .filter((segment) => segment !== "")
      .pop() ?? ""
  );
}

export function title(session: Session): string {
  const own = typeof session.title === "string" ? session.title.trim() : "";
  return own || session.project?.name || base(session.directory) || "Unbenannt";
}

function sessionDirectory(session: Session): string {
  return norm(session.project?.worktree) || norm(session.directory);
}

/** The project a session belongs to: the deepest project folder that holds its directory. */
export function pick(session: Session, projects: readonly ProjectItem[]): ProjectItem | undefined {
  const dir = sessionDirectory(session);
  if (!dir) return undefined;
  const deepestFirst = [...projects].sort((a, b) => norm(b.path).length - norm(a.path).length);
  return deepestFirst.find((project) => inside(dir, project.path));
}

export function projectSessions(
  path: string,
  sessions: readonly Session[],
  projects: readonly ProjectItem[],
): Session[] {
  return sort(sessions.filter((session) => pick(session, projects)?.path === path));
}

export function miscSessions(sessions: readonly Session[], projects: readonly ProjectItem[]): Session[] {
  return sort(sessions.filter((session) => pick(session, projects) === undefined));
}

export function searchSessions(list: readonly Session[], query: string): Session[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [...list];
  return list.filter((session) =>
    [
      typeof session.title === "string" ? session.title : "",
      norm(session.directory),
      norm(session.project?.worktree),
    ].some((text) => text.toLowerCase().includes(needle)),
  );
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const SPANS: readonly [Intl.RelativeTimeFormatUnit, number][] = [
  ["year", 365 * DAY],
  ["month", 30 * DAY],
  ["day", DAY],
  ["hour", HOUR],
  ["minute", MINUTE],
];
const german = new Intl.RelativeTimeFormat("de", { numeric: "auto" });

/** A German relative time ("vor 3 Stunden", "gestern"); "Gerade eben" under a minute. */
export function rel(time: number, now = Date.now()): string {
  const difference = time - now;
  const span = SPANS.find(([, ms]) => ms <= Math.abs(difference));
  if (!span) return "Gerade eben";
  const [unit, ms] = span;
  return german.format(Math.round(difference / ms), unit);
}
