import { Calendar, Loader2, Plus, Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import { toast } from "sonner";
import { gateway, type Schedule } from "../../lib/gateway";
import { cn } from "../../lib/utils";
import { errorText, localTime } from "./format";
import { EmptyState, LoadingLine, RefreshButton } from "./parts";
import { useListLoad } from "./useListLoad";

export const SCHEDULE_POLL_MS = 5_000;

const readSchedules = (signal: AbortSignal) => gateway.agent.listSchedules({ signal });

const INPUT =
  "min-w-0 rounded-[calc(var(--radius)-4px)] border border-border bg-background px-2 py-1.5 text-xs outline-none focus:border-velmora-accent";

function ScheduleRow({ schedule, onChanged }: { schedule: Schedule; onChanged(): Promise<void> }) {
  const [busy, setBusy] = useState(false);

  // Each change is followed by a reload, so the row shows what the sidecar stored.
  const change = async (act: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await act();
      await onChanged();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };
  const toggle = () => change(() => gateway.agent.setScheduleEnabled(schedule.id, !schedule.enabled));
  const remove = () => {
    if (!window.confirm(`Delete the schedule "${schedule.cron}" (${schedule.description})?`)) return;
    void change(async () => {
      await gateway.agent.deleteSchedule(schedule.id);
      toast.success("Schedule deleted");
    });
  };

  return (
    <li className="flex items-start gap-2 rounded-[var(--radius)] border border-border p-2.5">
      <button
        type="button"
        role="switch"
        aria-checked={schedule.enabled}
        aria-label="Enabled"
        disabled={busy}
        title="Toggle"
        onClick={() => void toggle()}
        className={cn(
          "mt-0.5 inline-flex h-3.5 w-6 shrink-0 items-center rounded-full border border-border p-px disabled:opacity-50",
          schedule.enabled ? "justify-end bg-velmora-accent" : "justify-start bg-muted",
        )}
      >
        <span className="size-2.5 rounded-full bg-background" />
      </button>
      <div className="min-w-0 flex-1">
        <p className="text-xs">
          <code className="rounded bg-muted px-1 py-0.5 font-mono text-[11px]">{schedule.cron}</code>
          {!schedule.enabled && <span className="ml-1 text-[11px] text-muted-foreground">(disabled)</span>}
        </p>
        <p className="mt-1 text-xs">{schedule.description}</p>
        <p className="mt-1 text-[11px] text-muted-foreground">
          Last run: {localTime(schedule.last_run)} · Next: {localTime(schedule.next_run)}
        </p>
      </div>
      <button
        type="button"
        disabled={busy}
        title="Delete"
        onClick={remove}
        className="inline-flex shrink-0 items-center rounded-[calc(var(--radius)-4px)] px-1 py-0.5 text-muted-foreground hover:bg-muted hover:text-red-600 disabled:opacity-50"
      >
        <Trash2 aria-hidden className="size-3" />
        <span className="sr-only">Delete</span>
      </button>
    </li>
  );
}

export function SchedulesTab() {
  const { items: schedules, loading, load, refresh } = useListLoad(readSchedules, SCHEDULE_POLL_MS);
  const [cron, setCron] = useState("");
  const [description, setDescription] = useState("");
  const [adding, setAdding] = useState(false);
  const running = useRef(false);
  const ready = cron.trim() !== "" && description.trim() !== "";

  const add = async () => {
    if (running.current || !ready) return;
    running.current = true;
    setAdding(true);
    try {
      await gateway.agent.createSchedule({ cron: cron.trim(), description: description.trim() });
      setCron("");
      setDescription("");
      toast.success("Schedule created");
      await load();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      running.current = false;
      setAdding(false);
    }
  };

  return (
    <div>
      <section aria-label="Add schedule" className="rounded-[var(--radius)] border border-border p-2.5">
        <h3 className="mb-1.5 text-[11px] font-medium">Add schedule</h3>
        <div className="flex gap-2">
          <input
            value={cron}
            onChange={(event) => setCron(event.target.value)}
            placeholder="Cron expression — e.g. 0 9 * * 1-5"
            className={cn(INPUT, "flex-1 font-mono")}
          />
          <button
            type="button"
            disabled={adding || !ready}
            onClick={() => void add()}
            className="inline-flex items-center gap-1 rounded-[calc(var(--radius)-4px)] bg-velmora-accent px-2.5 py-1.5 text-xs text-velmora-accent-foreground disabled:opacity-50"
          >
            {adding ? (
              <Loader2 aria-hidden className="size-3.5 animate-spin" />
            ) : (
              <Plus aria-hidden className="size-3.5" />
            )}
            Add
          </button>
        </div>
        <input
          value={description}
          onChange={(event) => setDescription(event.target.value)}
          placeholder="Description — what should the agent do?"
          className={cn(INPUT, "mt-2 w-full")}
        />
        <p className="mt-1.5 text-[10px] text-muted-foreground">
          Standard 5-field cron: minute hour day-of-month month day-of-week
        </p>
      </section>

      <div className="mt-3 flex items-center justify-between text-[11px] text-muted-foreground">
        <span>
          {schedules.length} schedule{schedules.length === 1 ? "" : "s"}
        </span>
        <RefreshButton onClick={() => void refresh()} />
      </div>

      {schedules.length === 0 ? (
        loading ? (
          <LoadingLine />
        ) : (
          <EmptyState
            icon={Calendar}
            title="No schedules yet."
            hint="Add a cron schedule above to automate recurring tasks."
          />
        )
      ) : (
        <ul className="mt-2 flex flex-col gap-2">
          {schedules.map((schedule, index) => (
            <ScheduleRow key={schedule.id || index} schedule={schedule} onChanged={load} />
          ))}
        </ul>
      )}
    </div>
  );
}
