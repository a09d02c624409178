import type { ReactNode } from "react";

interface Props {
  label: string;
  description: string;
  children: ReactNode;
}

/** One setting: its label above its description on the left, its control on the right. */
export function SettingRow({ label, description, children }: Props) {
  return (
    <div className="flex items-start justify-between gap-6 border-b border-border/60 py-4 last:border-b-0">
      <div className="min-w-0">
        <div className="text-sm font-medium">{label}</div>
        <div className="mt-0.5 text-xs text-muted-foreground">{description}</div>
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}
