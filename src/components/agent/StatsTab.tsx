import { BarChart3 } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { gateway, type AgentTask } from "../../lib/gateway";
import { cn } from "../../lib/utils";
import { EmptyState, LoadingLine } from "./parts";
import { taskStats } from "./stats";

function Card({ title, value, note }: { title: string; value: string | number; note?: string }) {
  return (
    <div className="rounded-[var(--radius)] border border-border p-2.5">
      <p className="text-[10px] text-muted-foreground">{title}</p>
      <p className="mt-0.5 text-base font-semibold">{value}</p>
      {note && <p className="text-[10px] text-muted-foreground">{note}</p>}
    </div>
  );
}

function Box({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="mt-3 rounded-[var(--radius)] border border-border p-2.5">
      <h3 className="mb-1.5 text-[11px] font-medium">{title}</h3>
      {children}
    </section>
  );
}

function Column({ label, value, className }: { label: string; value: number; className?: string }) {
  return (
    <div className="text-center">
      <p className={cn("text-sm font-semibold", className)}>{value}</p>
      <p className="text-[10px] text-muted-foreground">{label}</p>
    </div>
  );
}

export function StatsTab() {
  const [tasks, setTasks] = useState<AgentTask[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    const controller = new AbortController();
    gateway.agent
      .listTasks({ signal: controller.signal })
      .then((list) => {
        if (!controller.signal.aborted) setTasks(list);
      })
      .catch(() => {})
      .finally(() => {
        if (!controller.signal.aborted) setLoading(false);
      });
    return () => controller.abort();
  }, []);

  if (loading) return <LoadingLine text="Loading stats…" />;
  if (tasks.length === 0) {
    return (
      <EmptyState
        icon={BarChart3}
        title="No task data yet."
        hint="Stats will appear after the first task runs."
      />
    );
  }

  const stats = taskStats(tasks);
  return (
    <div>
      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        <Card title="Total tasks" value={stats.total} />
        <Card title="Success rate" value={stats.successRate} note={`${stats.completed} completed`} />
        <Card title="Avg runtime" value={stats.averageRuntime} />
        <Card title="Median runtime" value={stats.medianRuntime} />
      </div>
      <Box title="By status">
        <div className="grid grid-cols-4 gap-2">
          <Column label="Completed" value={stats.completed} className="text-green-600 dark:text-green-400" />
          <Column label="Failed" value={stats.failed} className="text-red-600 dark:text-red-400" />
          <Column label="Running" value={stats.running} className="text-blue-600 dark:text-blue-400" />
          <Column label="Pending" value={stats.pending} className="text-yellow-600 dark:text-yellow-400" />
        </div>
      </Box>
      <Box title="By source">
        <div className="grid grid-cols-3 gap-2">
          <Column label="Manual" value={stats.manual} />
          <Column label="Scheduled" value={stats.scheduled} />
          <Column label="Watcher" value={stats.watcher} />
        </div>
      </Box>
      {stats.costed > 0 && (
        <Box title="Cost">
          <p className="text-sm font-semibold">${stats.cost.toFixed(4)}</p>
          <p className="text-[10px] text-muted-foreground">
            across {stats.costed} task{stats.costed === 1 ? "" : "s"} with cost data
          </p>
        </Box>
      )}
      {stats.models.length > 0 && (
        <Box title="Models used">
          <ul className="flex flex-col gap-1">
            {stats.models.map(([model, count]) => (
              <li key={model} className="flex items-center justify-between gap-2 text-xs">
                <span className="min-w-0 truncate font-mono text-[11px]" title={model}>
                  {model}
                </span>
                <span>{count}</span>
              </li>
            ))}
          </ul>
        </Box>
      )}
    </div>
  );
}
