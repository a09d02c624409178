import { TriangleAlert } from "lucide-react";

/** The health gate's end when the sidecar never answered. */
export function SidecarUnavailable({ onRetry }: { onRetry(): void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      <TriangleAlert className="size-8 text-amber-500" aria-hidden />
      <p className="text-sm font-semibold">Sidecar unavailable</p>
      <p className="text-xs text-muted-foreground">
        Could not connect to the Velmora engine. Try restarting the app.
      </p>
      <button
        type="button"
        onClick={onRetry}
        className="mt-1 rounded-md bg-velmora-accent px-3 py-1 text-xs text-velmora-accent-foreground hover:opacity-90"
      >
        Retry
      </button>
    </div>
  );
}
