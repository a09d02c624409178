import { Check, Clock, Loader2, Plus, Trash2, X } from "lucide-react";
import { useRef, useState, type KeyboardEvent } from "react";
import { toast } from "sonner";
import { gateway, type AgentTask } from "../../lib/gateway";
import { cn, relativeTime } from "../../lib/utils";
import { errorText, taskDuration } from "./format";
import { EmptyState, LoadingLine, RefreshButton, UnavailableButton } from "./parts";
import { useListLoad } from "./useListLoad";

export const TASK_POLL_MS = 3_000;

const readTasks = (signal: AbortSignal) => gateway.agent.listTasks({ signal });

const PILL: Record<AgentTask["status"], { icon: typeof Clock; className: string; spin?: boolean }> = {
  pending: { icon: Clock, className: "bg-yellow-500/15 text-yellow-600 dark:text-yellow-400" },
  running: { icon: Loader2, className: "bg-blue-500/15 text-blue-600 dark:text-blue-400", spin: true },
  completed: { icon: Check, className: "bg-green-500/15 text-green-600 dark:text-green-400" },
  failed: { icon: X, className: "bg-red-500/15 text-red-600 dark:text-red-400" },
};

function StatusPill({ status }: { status: AgentTask["status"] }) {
  const { icon: Icon, className, spin } = PILL[status];
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1 rounded-full px-1.5 py-0.5 text-[10px] font-medium",
        className,
      )}
    >
      <Icon aria-hidden className={cn("size-3", spin && "animate-spin")} />
      {status}
    </span>
  );
}

function TaskCard({ task }: { task: AgentTask }) {
  const duration = taskDuration(task);
  return (
    <li className="rounded-[var(--radius)] border border-border p-2.5">
      <div className="flex items-center gap-2 text-[11px] text-muted-foreground">
        <StatusPill status={task.status} />
        {task.session_id && <span className="font-mono">{task.session_id.slice(0, 12)}</span>}
        <span>{relativeTime(task.created_at)}</span>
        {duration && <span>{duration}</span>}
        <UnavailableButton title="Delete (not yet available)" className="ml-auto border-0 px-1">
          <Trash2 aria-hidden className="size-3" />
          <span className="sr-only">Delete</span>
        </UnavailableButton>
      </div>
      <p className="mt-1.5 text-xs whitespace-pre-wrap">{task.description}</p>
      {task.error && (
        <p className="mt-1 font-mono text-[11px] break-all whitespace-pre-wrap text-red-500">{task.error}</p>
      )}
      {typeof task.cost === "number" && (
        <p className="mt-1 text-[11px] text-muted-foreground">${task.cost.toFixed(4)}</p>
      )}
    </li>
  );
}

function Section({ title, tasks }: { title: string; tasks: AgentTask[] }) {
  if (tasks.length === 0) return null;
  return (
    <section aria-label={title} className="mt-3">
      <h3 className="mb-1.5 text-[10px] font-semibold tracking-wide text-muted-foreground uppercase">
        {title}
      </h3>
      <ul className="flex flex-col gap-2">
        {tasks.map((task, index) => (
          <TaskCard key={task.id || index} task={task} />
        ))}
      </ul>
    </section>
  );
}

export function TasksTab() {
  const { items: tasks, loading, load, refresh } = useListLoad(readTasks, TASK_POLL_MS);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  // Guards a second press that comes before the re-render which disables the button.
  const creating = useRef(false);
  const trimmed = text.trim();

  const create = async () => {
    if (creating.current || trimmed === "") return;
    creating.current = true;
    setBusy(true);
    try {
      await gateway.agent.createTask(trimmed);
      setText("");
      toast.success("Task created");
      await load();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      creating.current = false;
      setBusy(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void create();
    }
  };

  const open = tasks.filter((task) => task.status === "pending" || task.status === "running");
  const done = tasks.filter((task) => task.status === "completed" || task.status === "failed");

  return (
    <div>
      <label htmlFor="agent-new-task" className="mb-1 block text-[11px] font-medium">
        New task
      </label>
      <div className="flex items-start gap-2">
        <textarea
          id="agent-new-task"
          rows={2}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          placeholder="Describe what the agent should do… (⌘+Enter to submit)"
          className="min-w-0 flex-1 resize-none rounded-[calc(var(--radius)-4px)] border border-border bg-background px-2 py-1.5 text-xs outline-none focus:border-velmora-accent"
        />
        <button
          type="button"
          disabled={busy || trimmed === ""}
          onClick={() => void create()}
          className="inline-flex items-center gap-1 rounded-[calc(var(--radius)-4px)] bg-velmora-accent px-2.5 py-1.5 text-xs text-velmora-accent-foreground disabled:opacity-50"
        >
          {busy ? (
            <Loader2 aria-hidden className="size-3.5 animate-spin" />
          ) : (
            <Plus aria-hidden className="size-3.5" />
          )}
          Create
        </button>
      </div>

      <div className="mt-3 flex items-center justify-between text-[11px] text-muted-foreground">
        <span>
          {tasks.length} task{tasks.length === 1 ? "" : "s"} total
        </span>
        <RefreshButton onClick={() => void refresh()} />
      </div>

      {tasks.length === 0 ? (
        loading ? (
          <LoadingLine />
        ) : (
          <EmptyState title="No tasks yet. Create one above." />
        )
      ) : (
        <>
          <Section title="In Progress" tasks={open} />
          <Section title="Completed" tasks={done} />
        </>
      )}
    </div>
  );
}
