import { RefreshCw } from "lucide-react";
import type { ComponentType, ReactNode } from "react";
import { cn } from "../../lib/utils";

export function RefreshButton({ onClick }: { onClick(): void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="inline-flex items-center gap-1 rounded-[calc(var(--radius)-4px)] px-1.5 py-0.5 text-[11px] text-muted-foreground hover:bg-muted hover:text-foreground"
    >
      <RefreshCw aria-hidden className="size-3" />
      Refresh
    </button>
  );
}

/** A button for something the sidecar does not offer yet: shown, disabled, doing nothing. */
export function UnavailableButton({
  title,
  children,
  className,
}: {
  title: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <button
      type="button"
      disabled
      title={title}
      className={cn(
        "inline-flex shrink-0 items-center gap-1 rounded-[calc(var(--radius)-4px)] border border-border px-2 py-0.5 text-[11px] text-muted-foreground opacity-60",
        className,
      )}
    >
      {children}
    </button>
  );
}

export function EmptyState({
  icon: Icon,
  title,
  hint,
}: {
  icon?: ComponentType<{ className?: string; "aria-hidden"?: boolean }>;
  title: string;
  hint?: string;
}) {
  return (
    <div className="flex flex-col items-center gap-1 px-4 py-8 text-center text-xs text-muted-foreground">
      {Icon && <Icon aria-hidden className="mb-1 size-6 opacity-60" />}
      <p className="font-medium text-foreground/80">{title}</p>
      {hint && <p>{hint}</p>}
    </div>
  );
}

export function LoadingLine({ text = "Loading…" }: { text?: string }) {
  return <p className="px-1 py-4 text-xs text-muted-foreground">{text}</p>;
}
