// Figures of the agent's tasks, worked out from the task list as the sidecar gives it.
import type { AgentTask } from "../../lib/gateway";

export interface TaskStats {
  total: number;
  completed: number;
  failed: number;
  running: number;
  pending: number;
  /** completed ÷ total × 100 with one decimal and "%". */
  successRate: string;
  /** Seconds with one decimal and "s", or "—" without completed runs. */
  averageRuntime: string;
  medianRuntime: string;
  manual: number;
  scheduled: number;
  watcher: number;
  /** The sum of the numeric costs, and how many tasks have one. */
  cost: number;
  costed: number;
  /** Tasks per model, the five largest; ties keep the order of first occurrence. */
  models: [string, number][];
}

const seconds = (value: number) => `${value.toFixed(1)}s`;

export function taskStats(tasks: AgentTask[]): TaskStats {
  const count = (status: AgentTask["status"]) => tasks.filter((task) => task.status === status).length;
  const completed = count("completed");
  const total = tasks.length;

  const runtimes = tasks
    .filter((task) => task.status === "completed" && task.started_at && task.completed_at)
    .map((task) => (task.completed_at! - task.started_at!) / 1000);
  const sorted = [...runtimes].sort((a, b) => a - b);
  const average = runtimes.length ? runtimes.reduce((sum, value) => sum + value, 0) / runtimes.length : null;

  const watcher = tasks.filter((task) => task.description.startsWith("[watcher:")).length;
  const scheduled = tasks.filter((task) => task.description.startsWith("[scheduled:")).length;

  const costs = tasks.filter((task) => typeof task.cost === "number").map((task) => task.cost!);

  const perModel = new Map<string, number>();
  for (const task of tasks) {
    if (task.model) perModel.set(task.model, (perModel.get(task.model) ?? 0) + 1);
  }
  // A stable sort keeps equal counts in the order the models first occur.
  const models = [...perModel.entries()].sort((a, b) => b[1] - a[1]).slice(0, 5);

  return {
    total,
    completed,
    failed: count("failed"),
    running: count("running"),
    pending: count("pending"),
    successRate: `${total ? ((completed / total) * 100).toFixed(1) : "0.0"}%`,
    averageRuntime: average === null ? "—" : seconds(average),
    medianRuntime: sorted.length ? seconds(sorted[Math.floor(sorted.length / 2)]) : "—",
    manual: total - watcher - scheduled,
    scheduled,
    watcher,
    cost: costs.reduce((sum, value) => sum + value, 0),
    costed: costs.length,
    models,
  };
}
