// Making a session in the active project, as the sidebar and the menu do.
import { gateway, type Session } from "../gateway";
import { inside, norm } from "./grouping";
import { useProjectStore } from "./project";
import { useSessionStore } from "./session";

/**
 * Creates a session in the active project (or in none) and makes it active. The sidecar keeps
 * the folder with its symbolic links resolved: a project chosen through a link takes that path,
 * so that its sessions stay in it rather than under "Ohne Projekt".
 */
export async function createActiveSession(): Promise<Session> {
  const project = useProjectStore.getState().activeProject;
  const session = await gateway.session.create(project ? { directory: project } : undefined);
  const resolved = typeof session.directory === "string" ? norm(session.directory) : "";
  if (project && resolved && !inside(resolved, project)) {
    useProjectStore.getState().moveProject(project, resolved);
  }
  const sessions = useSessionStore.getState();
  sessions.addSession(session);
  sessions.setActive(session.id);
  return session;
}
