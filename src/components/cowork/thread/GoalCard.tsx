import type { WorkflowStatus } from "../../../lib/gateway";

const STATUS_LABELS: Record<string, string> = {
  completed: "Abgeschlossen",
  succeeded: "Abgeschlossen",
  blocked: "Blockiert",
  failed: "Fehlgeschlagen",
};

const withLimit = (value: number, limit: number | undefined) =>
  typeof limit === "number" ? `${value}/${limit}` : String(value);

function Pill({ children }: { children: React.ReactNode }) {
  return <span className="rounded-full border border-border bg-muted px-2 py-0.5 text-xs">{children}</span>;
}

/** The session's goal workflow: phase, status, iterations and turns, condition and last reason. */
export function GoalCard({ status }: { status: WorkflowStatus }) {
  return (
    <section data-component="goal-card" className="rounded-[var(--radius)] border border-border bg-card p-3">
      <p className="text-[10px] tracking-[0.2em] text-muted-foreground uppercase">Goal Workflow</p>
      <div className="mt-2 flex flex-wrap gap-1.5">
        <Pill>{status.phase.toUpperCase()}</Pill>
        <Pill>{STATUS_LABELS[status.status ?? ""] ?? "Aktiv"}</Pill>
        <Pill>Iteration {withLimit(status.iterations, status.max_iterations)}</Pill>
        {typeof status.turn_count === "number" && (
          <Pill>Turns {withLimit(status.turn_count, status.max_turns)}</Pill>
        )}
      </div>
      {status.condition && <p className="mt-2 text-sm">{status.condition}</p>}
      {status.last_reason && <p className="mt-1 text-xs text-muted-foreground">{status.last_reason}</p>}
    </section>
  );
}
