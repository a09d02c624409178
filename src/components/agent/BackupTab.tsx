import { HardDrive, Loader2, RotateCcw } from "lucide-react";
import { useCallback, useState } from "react";
import { toast } from "sonner";
import { gateway, type BackupItem, type BackupStatus } from "../../lib/gateway";
import { announceRestore } from "../../lib/store";
import { formatBytes, relativeTime } from "../../lib/utils";
import { useLoadOnMount } from "../ui/useLoadOnMount";
import { errorText } from "./format";
import { EmptyState, LoadingLine } from "./parts";

function SummaryCard({ title, value, note }: { title: string; value: string | number; note?: string }) {
  return (
    <div className="rounded-[var(--radius)] border border-border p-2.5">
      <p className="text-[10px] text-muted-foreground">{title}</p>
      <p className="mt-0.5 text-sm font-semibold">{value}</p>
      {note && <p className="text-[10px] text-muted-foreground">{note}</p>}
    </div>
  );
}

const when = (ms: number) => new Date(ms).toLocaleString();

/** The sidecar's backups in its default folder: make one now, or restore one. */
export function BackupTab() {
  const [status, setStatus] = useState<BackupStatus | null>(null);
  const [items, setItems] = useState<BackupItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [restoring, setRestoring] = useState<number | null>(null);

  const load = useCallback(async () => {
    try {
      const [nextStatus, list] = await Promise.all([gateway.backup.status(), gateway.backup.list()]);
      setStatus(nextStatus);
      setItems(list);
    } catch {
      // Silent: what is shown stays.
    } finally {
      setLoading(false);
    }
  }, []);

  useLoadOnMount(load);

  const refresh = () => {
    setLoading(true);
    void load();
  };

  const backUp = async () => {
    setBusy(true);
    try {
      await gateway.backup.now();
      toast.success("Backup started");
      await load();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const restore = async (item: BackupItem) => {
    if (
      !window.confirm(`Restore backup from ${when(item.timestamp)}? Current session data will be replaced.`)
    ) {
      return;
    }
    setRestoring(item.timestamp);
    try {
      await gateway.backup.restore(item.timestamp);
      toast.success("Restore complete");
      announceRestore();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setRestoring(null);
    }
  };

  const latest = items[0];
  const totalSize = items.reduce((sum, item) => sum + item.size, 0);

  return (
    <div>
      <div className="grid grid-cols-3 gap-2">
        <SummaryCard
          title="Last backup"
          value={loading ? "…" : latest ? relativeTime(latest.timestamp) : "Never"}
          note={latest ? when(latest.timestamp) : undefined}
        />
        <SummaryCard title="Total backups" value={loading ? "…" : items.length} />
        <SummaryCard title="Total size" value={loading ? "…" : formatBytes(totalSize)} />
      </div>
      {status?.backup_path && (
        <p className="mt-2 font-mono text-[11px] break-all text-muted-foreground">{status.backup_path}</p>
      )}

      <div className="mt-3 flex items-center gap-3">
        <button
          type="button"
          disabled={busy}
          onClick={() => void backUp()}
          className="inline-flex items-center gap-1.5 rounded-[calc(var(--radius)-4px)] bg-velmora-accent px-2.5 py-1.5 text-xs text-velmora-accent-foreground disabled:opacity-50"
        >
          {busy ? (
            <Loader2 aria-hidden className="size-3.5 animate-spin" />
          ) : (
            <HardDrive aria-hidden className="size-3.5" />
          )}
          Back up now
        </button>
        <button
          type="button"
          onClick={refresh}
          className="text-xs text-velmora-accent underline-offset-2 hover:underline"
        >
          Refresh list
        </button>
      </div>

      <p className="mt-3 rounded-[var(--radius)] border border-border bg-muted/40 p-2.5 text-[11px] text-muted-foreground">
        Backup settings (enabled, interval, max backups, path) are configured via the sidecar config file.
        In-app configuration is planned for a future release.
      </p>

      {items.length === 0 ? (
        loading ? (
          <LoadingLine />
        ) : (
          <EmptyState
            icon={HardDrive}
            title="No backups yet."
            hint={'Click "Back up now" to create the first backup.'}
          />
        )
      ) : (
        <section aria-label="Backup history" className="mt-3">
          <h3 className="mb-1.5 text-[10px] font-semibold tracking-wide text-muted-foreground uppercase">
            Backup history
          </h3>
          <ul className="flex flex-col gap-1.5">
            {items.map((item) => (
              <li
                key={`${item.timestamp}-${item.path}`}
                className="flex items-center gap-2 rounded-[var(--radius)] border border-border p-2"
              >
                <div className="min-w-0 flex-1">
                  <p className="text-xs">{when(item.timestamp)}</p>
                  <p className="text-[11px] text-muted-foreground">
                    {item.file_count} file{item.file_count === 1 ? "" : "s"} · {formatBytes(item.size)}
                  </p>
                </div>
                <button
                  type="button"
                  title="Restore this backup"
                  disabled={restoring !== null}
                  onClick={() => void restore(item)}
                  className="inline-flex items-center gap-1 rounded-[calc(var(--radius)-4px)] border border-border px-2 py-1 text-[11px] hover:bg-muted disabled:opacity-50"
                >
                  {restoring === item.timestamp ? (
                    <Loader2 aria-hidden className="size-3 animate-spin" />
                  ) : (
                    <RotateCcw aria-hidden className="size-3" />
                  )}
                  Restore
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
