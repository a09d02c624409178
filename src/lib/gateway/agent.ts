// Agents, their background tasks, schedules, watchers and hosts.
import type { JsonObject } from "./read";
import { arr, first, json, num, obj, str } from "./read";

export interface AgentInfo {
  name: string;
  description?: string;
  mode: "subagent" | "primary" | "all";
  native?: boolean;
  hidden?: boolean;
}

export interface AgentTask {
  id: string;
  description: string;
  status: "pending" | "running" | "completed" | "failed";
  session_id?: string;
  error?: string;
  created_at: number;
  started_at?: number;
  completed_at?: number;
  model?: string;
  cost?: number;
}

export interface Schedule {
  id: string;
  cron: string;
  description: string;
  enabled: boolean;
  last_run?: number;
  next_run?: number;
}

export interface Watcher {
  id: string;
  path: string;
  description: string;
  enabled: boolean;
  last_triggered?: number;
}

export interface Host {
  id: string;
  name: string;
  host: string;
  user: string;
  port?: number;
}

const bool = (value: unknown) => (typeof value === "boolean" ? value : undefined);
const number = (value: unknown) => (typeof value === "number" ? value : undefined);

export function readAgent(value: unknown): AgentInfo {
  const o = obj(value);
  return {
    name: str(o.name) ?? "",
    description: str(o.description),
    mode: o.mode === "subagent" || o.mode === "all" ? o.mode : "primary",
    native: bool(o.native),
    hidden: bool(o.hidden),
  };
}

export function readTask(value: unknown): AgentTask {
  const o = obj(value);
  const status =
    o.status === "running" || o.status === "completed" || o.status === "failed" ? o.status : "pending";
  return {
    id: str(o.id) ?? "",
    description: str(o.description) ?? "",
    status,
    session_id: str(o.session_id) ?? str(o.sessionID),
    error: str(o.error),
    created_at: num(o.created_at) ?? num(o.createdAt) ?? Date.now(),
    started_at: num(o.started_at) ?? num(o.startedAt),
    completed_at: num(o.completed_at) ?? num(o.completedAt),
    model: str(o.model),
    cost: number(o.cost),
  };
}

export function readSchedule(value: unknown): Schedule {
  const o = obj(value);
  return {
    id: str(o.id) ?? str(o.name) ?? "",
    cron: str(o.cron) ?? "",
    description: str(o.description) ?? str(o.name) ?? "",
    enabled: bool(o.enabled) ?? true,
    last_run: num(o.last_run) ?? num(o.lastRun),
    next_run: num(o.next_run) ?? num(o.nextRun),
  };
}

export function readWatcher(value: unknown): Watcher {
  const o = obj(value);
  return {
    id: str(o.id) ?? str(o.name) ?? "",
    path: str(o.path) ?? str(o.file) ?? str(o.url) ?? str(o.command) ?? "",
    description: str(o.description) ?? str(o.name) ?? "",
    enabled: bool(o.enabled) ?? true,
    last_triggered: num(o.last_triggered) ?? num(o.lastTriggered),
  };
}

export function readHost(value: unknown): Host {
  const o = obj(value);
  return {
    id: str(o.id) ?? str(o.name) ?? str(o.host) ?? "",
    name: str(o.name) ?? str(o.host) ?? "",
    host: str(o.host) ?? "",
    user: str(o.user) ?? "",
    port: number(o.port),
  };
}

function post(fields: JsonObject) {
  return { method: "POST", body: JSON.stringify(fields) };
}

/** Lets a caller abort a list read, such as a poll whose panel went away. */
export interface ListOptions {
  signal?: AbortSignal;
}

export const agent = {
  list: async () => arr(await json("/agent"), readAgent).filter((entry) => entry.name !== ""),

  createTask: async (description: string, { model, provider }: { model?: string; provider?: string } = {}) =>
    readTask(await json("/agent/task", post({ description, model, provider }))),

  getTask: async (id: string) => readTask(await json(`/agent/task/${id}`)),

  listTasks: async ({ signal }: ListOptions = {}) => arr(await json("/agent/tasks", { signal }), readTask),

  listSchedules: async ({ signal }: ListOptions = {}) =>
    arr(
      await first([() => json("/agent/schedules", { signal }), () => json("/agent/schedule", { signal })]),
      readSchedule,
    ),

  createSchedule: async ({ cron, description }: { cron: string; description: string }) =>
    readSchedule(await json("/agent/schedule", post({ name: description, cron, description }))),

  setScheduleEnabled: async (id: string, enabled: boolean) =>
    readSchedule(
      await json(`/agent/schedule/${encodeURIComponent(id)}`, {
        method: "PATCH",
        body: JSON.stringify({ enabled }),
      }),
    ),

  deleteSchedule: async (id: string) => {
    await json(`/agent/schedule/${encodeURIComponent(id)}`, { method: "DELETE" });
  },

  listWatchers: async ({ signal }: ListOptions = {}) =>
    arr(
      await first([() => json("/agent/watchers", { signal }), () => json("/agent/watcher", { signal })]),
      readWatcher,
    ),

  listHosts: async ({ signal }: ListOptions = {}) =>
    arr(
      await first([() => json("/agent/hosts", { signal }), () => json("/agent/host", { signal })]),
      readHost,
    ),
};
