import type { ReactNode } from "react";

interface Props {
  label: string;
  description: string;
  children: ReactNode;
}

/** One setting: its label above its description on the left, its control on the right. */
export function SettingRow({ label, description, children }: Props) {
  return (
    // The control goes below its label when both do not fit side by side.
    <div className="flex flex-wrap items-start justify-between gap-x-6 gap-y-3 border-b border-border/60 py-4 last:border-b-0">
      <div className="min-w-[10rem] flex-1">
        <div className="text-sm font-medium">{label}</div>
        <div className="mt-0.5 text-xs text-muted-foreground">{description}</div>
      </div>
      <div className="max-w-full min-w-0">{children}</div>
    </div>
  );
}
