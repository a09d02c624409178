// A restored backup replaces the sidecar's sessions and tasks. The stores read everything they
// hold from it again, so that nothing on screen names a session the restore removed.
import { gateway, workflow } from "../gateway";
import { fetchNewest, holdNewest } from "../thread/history";
import { beginLoad } from "../thread/loads";
import { sessionDirectory } from "../thread/records";
import { onWindowEvent, sendWindowEvent, WINDOW_EVENTS } from "../windowEvents";
import { useProjectStore } from "./project";
import { useSessionStore } from "./session";

/** As many sessions as the sidebar reads at start. */
export const SESSION_LIST_LIMIT = 500;

/** Tells every store and list that the sidecar's data was replaced. */
export function announceRestore(): void {
  sendWindowEvent(WINDOW_EVENTS.dataRestored);
}

export async function reloadAfterRestore(): Promise<void> {
  const list = await gateway.session.global({ limit: SESSION_LIST_LIMIT });
  const kept = new Set(list.map((session) => session.id));
  const sessions = useSessionStore.getState();
  // Removing drops the messages, reply text and workflow held for the session too, and moves
  // the selection off it.
  for (const session of sessions.sessions) {
    if (!kept.has(session.id)) sessions.removeSession(session.id);
  }
  useSessionStore.getState().setSessions(list);
  const projects = useProjectStore.getState();
  for (const [path, id] of Object.entries(projects.last)) {
    if (!kept.has(id)) projects.setLast(path, null);
  }

  const { active, sessions: now } = useSessionStore.getState();
  if (!active || !kept.has(active)) {
    if (active) useSessionStore.getState().setActive(list[0]?.id ?? null);
    return;
  }
  const ticket = beginLoad(active);
  const directory = sessionDirectory(now, active);
  const [messages, status] = await Promise.all([fetchNewest(active, directory), workflow.status(active)]);
  if (!ticket.current()) return;
  holdNewest(active, messages);
  useSessionStore.getState().setWorkflow(active, status);
}

/** Reloads after every restore until the returned function is called. */
export function reloadOnRestore(): () => void {
  return onWindowEvent(WINDOW_EVENTS.dataRestored, () => {
    // A failed reload leaves the stores as they were; the next action shows the failure.
    reloadAfterRestore().catch(() => {});
  });
}
