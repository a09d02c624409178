import { create } from "zustand";
import { readJSON, readText, readTextMap, writeJSON, writeOrRemove } from "./storage";

export interface ProjectItem {
  /** The folder path as chosen, or as the sidecar resolved it once a session was made in it. */
  path: string;
  name: string;
}

const KEYS = {
  projects: "velmora.projects",
  active: "velmora.projects.active",
  expanded: "velmora.projects.expanded",
  last: "velmora.projects.last",
} as const;

interface ProjectState {
  /** Most recently added first. */
  projects: ProjectItem[];
  activeProject: string | null;
  /** Project path to "1" for each project shown open. */
  expanded: Record<string, string>;
  /** Project path to the id of the session last opened in it. */
  last: Record<string, string>;
  setActiveProject(path: string | null): void;
  addProject(item: ProjectItem): void;
  removeProject(path: string): void;
  /** Gives a project another path, keeping its name, place, flags and last session. */
  moveProject(from: string, to: string): void;
  setExpanded(path: string, open: boolean): void;
  setLast(path: string, sessionID: string | null): void;
}

function readProjects(): ProjectItem[] {
  const value = readJSON(KEYS.projects);
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) =>
    typeof item?.path === "string" && typeof item?.name === "string"
      ? [{ path: item.path, name: item.name }]
      : [],
  );
}

function without(map: Record<string, string>, key: string): Record<string, string> {
  const next = { ...map };
  delete next[key];
  return next;
}

export const useProjectStore = create<ProjectState>()((set, get) => ({
  projects: readProjects(),
  activeProject: readText(KEYS.active) || null,
  expanded: readTextMap(KEYS.expanded),
  last: readTextMap(KEYS.last),

  setActiveProject: (path) => {
    writeOrRemove(KEYS.active, path);
    set({ activeProject: path || null });
  },

  addProject: (item) => {
    const projects = [item, ...get().projects.filter((project) => project.path !== item.path)];
    const expanded = { ...get().expanded, [item.path]: "1" };
    writeJSON(KEYS.projects, projects);
    writeJSON(KEYS.expanded, expanded);
    writeOrRemove(KEYS.active, item.path);
    set({ projects, expanded, activeProject: item.path });
  },

  removeProject: (path) => {
    const { projects, expanded, last, activeProject } = get();
    const remaining = projects.filter((project) => project.path !== path);
    const active = activeProject === path ? (remaining[0]?.path ?? null) : activeProject;
    const next = {
      projects: remaining,
      expanded: without(expanded, path),
      last: without(last, path),
      activeProject: active,
    };
    writeJSON(KEYS.projects, next.projects);
    writeJSON(KEYS.expanded, next.expanded);
    writeJSON(KEYS.last, next.last);
    writeOrRemove(KEYS.active, active);
    set(next);
  },

  moveProject: (from, to) => {
    const { projects, expanded, last, activeProject } = get();
    const renamed = (map: Record<string, string>) => {
      if (!(from in map)) return map;
      const next = without(map, from);
      next[to] = map[from];
      return next;
    };
    const next = {
      projects: projects
        .filter((project) => project.path !== to)
        .map((project) => (project.path === from ? { ...project, path: to } : project)),
      expanded: renamed(expanded),
      last: renamed(last),
      activeProject: activeProject === from ? to : activeProject,
    };
    writeJSON(KEYS.projects, next.projects);
    writeJSON(KEYS.expanded, next.expanded);
    writeJSON(KEYS.last, next.last);
    writeOrRemove(KEYS.active, next.activeProject);
    set(next);
  },

  setExpanded: (path, open) => {
    const expanded = open ? { ...get().expanded, [path]: "1" } : without(get().expanded, path);
    writeJSON(KEYS.expanded, expanded);
    set({ expanded });
  },

  setLast: (path, sessionID) => {
    const last = sessionID ? { ...get().last, [path]: sessionID } : without(get().last, path);
    writeJSON(KEYS.last, last);
    set({ last });
  },
}));
