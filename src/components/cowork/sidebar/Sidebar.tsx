// The projects and sessions sidebar: open project folders, create and find sessions, grouped
// by project, and reach the right panel's tabs and the settings.
import { FolderPlus, Loader2, Plus, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { gateway } from "../../../lib/gateway";
import {
  createActiveSession,
  PAGE,
  pick,
  SESSION_LIST_LIMIT,
  useProjectStore,
  useSessionStore,
} from "../../../lib/store";
import { onWindowEvent, sendWindowEvent, WINDOW_EVENTS } from "../../../lib/windowEvents";
import { BrandMark } from "../../brand/BrandMark";
import { RotatingSlogan } from "../../brand/RotatingSlogan";
import { IconButton } from "../../ui/IconButton";
import { buildGroups, type SidebarGroup } from "./groups";
import { ProjectGroup } from "./ProjectGroup";
import { pickFolder, projectName } from "./projectFolder";

const NAV: readonly { icon: string; label: string; tab?: string }[] = [
  { icon: "⚡", label: "Agent", tab: "Agent" },
  { icon: "⎇", label: "Git", tab: "Git" },
  { icon: "◈", label: "Neural", tab: "Neural" },
  { icon: "⚙", label: "Settings" },
];

const headerButton =
  "flex size-7 items-center justify-center rounded-md border border-border text-muted-foreground hover:bg-accent hover:text-foreground disabled:opacity-50";

/** Runs `action` unless the flag is already up, with the flag (and its state mirror) up meanwhile. */
function useBusy(): [boolean, (action: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback(async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } catch {
      // The sidebar shows no failure; the stores stay as they were.
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return [busy, run];
}

export function Sidebar() {
  const projects = useProjectStore((state) => state.projects);
  const activeProject = useProjectStore((state) => state.activeProject);
  const expanded = useProjectStore((state) => state.expanded);
  const last = useProjectStore((state) => state.last);
  const sessions = useSessionStore((state) => state.sessions);
  const active = useSessionStore((state) => state.active);

  const [loading, setLoading] = useState(true);
  const [creating, runCreate] = useBusy();
  const [opening, runOpen] = useBusy();
  const [query, setQuery] = useState("");
  const [shown, setShown] = useState<Record<string, number>>({});

  // The first list answers late: sessions made meanwhile stay, and come first.
  useEffect(() => {
    let gone = false;
    gateway.session
      .global({ limit: SESSION_LIST_LIMIT })
      .then(
        (list) => {
          if (gone) return;
          const store = useSessionStore.getState();
          const known = new Set(store.sessions.map((session) => session.id));
          store.setSessions([...store.sessions, ...list.filter((session) => !known.has(session.id))]);
        },
        () => {},
      )
      .finally(() => {
        if (!gone) setLoading(false);
      });
    return () => {
      gone = true;
    };
  }, []);

  const openProject = useCallback(
    () =>
      runOpen(async () => {
        const path = await pickFolder();
        if (path) useProjectStore.getState().addProject({ path, name: projectName(path) });
      }),
    [runOpen],
  );
  useEffect(() => onWindowEvent(WINDOW_EVENTS.projectOpen, () => void openProject()), [openProject]);

  const newSession = () =>
    runCreate(async () => {
      await createActiveSession();
    });

  // The active project follows the active session.
  useEffect(() => {
    if (active === null) return;
    const store = useProjectStore.getState();
    const session = sessions.find((item) => item.id === active);
    const project = session ? pick(session, projects) : undefined;
    if (project) {
      if (store.activeProject !== project.path) store.setActiveProject(project.path);
      if (!store.expanded[project.path]) store.setExpanded(project.path, true);
      if (store.last[project.path] !== active) store.setLast(project.path, active);
    } else if (store.activeProject) {
      store.setActiveProject(null);
    }
  }, [active, projects, sessions]);

  const groups = useMemo(
    () => buildGroups(projects, sessions, query, active),
    [projects, sessions, query, active],
  );

  const selectGroup = (group: SidebarGroup) => {
    const projectStore = useProjectStore.getState();
    projectStore.setActiveProject(group.path);
    if (group.path) projectStore.setExpanded(group.path, true);
    const remembered = group.path ? last[group.path] : undefined;
    const next = group.sessions.find((session) => session.id === remembered) ?? group.sessions[0];
    useSessionStore.getState().setActive(next?.id ?? null);
  };

  const selectSession = (group: SidebarGroup, id: string) => {
    useSessionStore.getState().setActive(id);
    if (group.path) {
      useProjectStore.getState().setActiveProject(group.path);
      useProjectStore.getState().setLast(group.path, id);
    }
  };

  const isOpen = (group: SidebarGroup) =>
    group.path === null || expanded[group.path] === "1" || activeProject === group.path;

  return (
    <aside className="flex h-full flex-col bg-sidebar text-sidebar-foreground" aria-label="Sidebar">
      <div data-velmora-drag-region="" className="px-3 pt-3 pb-2">
        <div className="flex items-start justify-between gap-2">
          <BrandMark size="sm" label animated className="min-w-0" />
          <div className="flex shrink-0 gap-1">
            <IconButton
              label="Projekt öffnen"
              disabled={opening}
              onClick={() => void openProject()}
              className={headerButton}
            >
              {opening ? (
                <Loader2 aria-hidden className="size-3.5 animate-spin" />
              ) : (
                <FolderPlus aria-hidden className="size-3.5" />
              )}
            </IconButton>
            <IconButton
              label="Neue Session"
              disabled={creating}
              onClick={() => void newSession()}
              className={headerButton}
            >
              {creating ? (
                <Loader2 aria-hidden className="size-3.5 animate-spin" />
              ) : (
                <Plus aria-hidden className="size-3.5" />
              )}
            </IconButton>
          </div>
        </div>
        <RotatingSlogan className="mt-1.5 truncate text-[10px]" />
      </div>

      <div className="px-3 pb-2">
        <h2 className="mb-1.5 text-[10px] font-semibold tracking-[0.18em] text-muted-foreground uppercase">
          Projekte
        </h2>
        <div className="relative">
          <input
            type="search"
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            placeholder="Sessions durchsuchen…"
            className="w-full rounded-md border border-input bg-background py-1 pr-6 pl-2 text-xs [&::-webkit-search-cancel-button]:hidden"
          />
          {query && (
            <button
              type="button"
              aria-label="Suche leeren"
              onClick={() => setQuery("")}
              className="absolute top-1/2 right-1.5 -translate-y-1/2 text-muted-foreground hover:text-foreground"
            >
              <X aria-hidden className="size-3" />
            </button>
          )}
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2">
        {loading ? (
          <div className="flex justify-center py-6" aria-label="Sessions werden geladen">
            <Loader2 aria-hidden className="size-4 animate-spin text-muted-foreground" />
          </div>
        ) : groups.length === 0 ? (
          <div className="px-2 py-6 text-center">
            <p className="text-xs font-medium">Noch keine Projekte</p>
            <p className="mt-1 text-[11px] text-muted-foreground">
              Öffne ein Projekt oder starte direkt eine Session.
            </p>
          </div>
        ) : (
          <div className="flex flex-col gap-1">
            {groups.map((group) => (
              <ProjectGroup
                key={group.key}
                group={group}
                open={isOpen(group)}
                highlighted={group.path !== null && group.path === activeProject}
                shown={shown[group.key] ?? PAGE}
                activeSession={active}
                onToggle={() => {
                  if (group.path) useProjectStore.getState().setExpanded(group.path, !isOpen(group));
                }}
                onSelect={() => selectGroup(group)}
                onSelectSession={(id) => selectSession(group, id)}
                onRemove={() => useProjectStore.getState().removeProject(group.key)}
                onMore={() => setShown((map) => ({ ...map, [group.key]: (map[group.key] ?? PAGE) + PAGE }))}
              />
            ))}
          </div>
        )}
      </div>

      <nav aria-label="Bereiche" className="grid shrink-0 grid-cols-4 border-t border-border select-none">
        {NAV.map((entry) => (
          <button
            key={entry.label}
            type="button"
            onClick={() =>
              entry.tab
                ? sendWindowEvent(WINDOW_EVENTS.setRightTab, entry.tab)
                : sendWindowEvent(WINDOW_EVENTS.settingsOpen)
            }
            className="flex flex-col items-center gap-0.5 py-2 text-[10px] text-muted-foreground hover:bg-accent/50 hover:text-foreground"
          >
            <span aria-hidden className="text-sm leading-none">
              {entry.icon}
            </span>
            {entry.label}
          </button>
        ))}
      </nav>
    </aside>
  );
}
