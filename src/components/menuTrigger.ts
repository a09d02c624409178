// What the native menu's commands do in the layout. Only platforms with a native menu send
// them; here the palette reuses "session.new".
import {
  createActiveSession,
  miscSessions,
  projectSessions,
  useProjectStore,
  useSessionStore,
} from "../lib/store";
import { sendWindowEvent, WINDOW_EVENTS } from "../lib/windowEvents";
import type { RightTab } from "./rightTabs";

export interface MenuTargets {
  toggleSidebar(): void;
  selectTab(tab: RightTab): void;
}

/** Creates a session in the active project and makes it active; a failure is only logged. */
export async function createSession(): Promise<void> {
  try {
    await createActiveSession();
  } catch (error) {
    console.error("Failed to create a session", error);
  }
}

/** The sessions that "previous" and "next" walk: the active project's, else those of none. */
export function scopedSessions() {
  const { activeProject, projects } = useProjectStore.getState();
  const { sessions } = useSessionStore.getState();
  return activeProject
    ? projectSessions(activeProject, sessions, projects)
    : miscSessions(sessions, projects);
}

function stepSession(offset: -1 | 1): void {
  const list = scopedSessions();
  const { active, setActive } = useSessionStore.getState();
  const index = list.findIndex((session) => session.id === active);
  if (index < 0) return;
  const target = list[index + offset];
  if (target) setActive(target.id);
}

export function dispatchMenuTrigger(id: unknown, targets: MenuTargets): void {
  switch (id) {
    case "sidebar.toggle":
      targets.toggleSidebar();
      break;
    case "terminal.toggle":
      targets.selectTab("Terminal");
      break;
    case "fileTree.toggle":
      targets.selectTab("Files");
      break;
    case "session.new":
      void createSession();
      break;
    case "session.previous":
      stepSession(-1);
      break;
    case "session.next":
      stepSession(1);
      break;
    case "project.open":
      sendWindowEvent(WINDOW_EVENTS.projectOpen);
      break;
    default:
      // "common.goBack", "common.goForward" and unknown ids do nothing.
      break;
  }
}
