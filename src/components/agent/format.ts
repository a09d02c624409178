// Texts the agent panel's tabs show.
import type { AgentTask, Host } from "../../lib/gateway";

/** The error's text form, as the toasts of the workbench panels show it. */
export function errorText(error: unknown): string {
  return String(error);
}

/** A local date and time, or "—" for a time that is missing or 0. */
export function localTime(ms: number | undefined): string {
  return ms ? new Date(ms).toLocaleString() : "—";
}

/** "· 12.5s" when the task has both a start and an end. */
export function taskDuration(task: AgentTask): string {
  if (!task.started_at || !task.completed_at) return "";
  return `· ${((task.completed_at - task.started_at) / 1000).toFixed(1)}s`;
}

/** "user@host", with ":port" only for a port other than 22. */
export function hostAddress(host: Host): string {
  const port = host.port && host.port !== 22 ? `:${host.port}` : "";
  return `${host.user}@${host.host}${port}`;
}
