// The groups the sidebar shows: one per project in the store's order, then the sessions of no
// project, each already filtered by the search text.
import type { Session } from "../../../lib/gateway";
import {
  miscSessions,
  NONE,
  pick,
  projectSessions,
  searchSessions,
  type ProjectItem,
} from "../../../lib/store";

export interface SidebarGroup {
  /** The project's path, or `NONE`. */
  key: string;
  name: string;
  path: string | null;
  sessions: Session[];
  removable: boolean;
}

export const NO_PROJECT = "Ohne Projekt";

export function buildGroups(
  projects: readonly ProjectItem[],
  sessions: readonly Session[],
  query: string,
  active: string | null,
): SidebarGroup[] {
  const needle = query.trim().toLowerCase();
  const groups: SidebarGroup[] = [];
  for (const project of projects) {
    const shown = searchSessions(projectSessions(project.path, sessions, projects), query);
    if (needle && !project.name.toLowerCase().includes(needle) && shown.length === 0) continue;
    groups.push({
      key: project.path,
      name: project.name,
      path: project.path,
      sessions: shown,
      removable: true,
    });
  }
  const loose = searchSessions(miscSessions(sessions, projects), query);
  const activeSession = active === null ? undefined : sessions.find((session) => session.id === active);
  const activeHasNoProject =
    active !== null && (activeSession === undefined || pick(activeSession, projects) === undefined);
  if (loose.length > 0 || activeHasNoProject) {
    groups.push({ key: NONE, name: NO_PROJECT, path: null, sessions: loose, removable: false });
  }
  return groups;
}
