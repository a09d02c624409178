import { Wrench } from "lucide-react";
import type { ToolView } from "../../../lib/thread/records";
import { cn } from "../../../lib/utils";

const TONES: Record<string, string> = {
  error: "border-red-500/40 bg-red-500/10 text-red-600 dark:text-red-400",
  running: "border-amber-500/40 bg-amber-500/10 text-amber-600 dark:text-amber-400",
};

/** One tool call of a message: its name and status, its argument and error in the tooltip. */
export function ToolChip({ tool }: { tool: ToolView }) {
  return (
    <span
      data-component="tool-chip"
      data-status={tool.status}
      title={tool.detail}
      className={cn(
        "inline-flex max-w-full items-center gap-1 rounded-full border px-2 py-0.5 text-xs",
        TONES[tool.status] ?? "border-border bg-muted text-muted-foreground",
      )}
    >
      <Wrench aria-hidden className="size-3 shrink-0" />
      <span className="truncate font-mono">{tool.label}</span>
      <span className="opacity-70">{tool.status}</span>
    </span>
  );
}
