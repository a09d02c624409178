import { Archive, Clock, FolderOpen, PlayCircle, RotateCcw } from "lucide-react";
import { useCallback, useState } from "react";
import { toast } from "sonner";
import { gateway, type BackupItem, type BackupStatus, type ConfigInfo } from "../../../lib/gateway";
import { open } from "../../../lib/native/dialog";
import { cn, formatBytes, relativeTime } from "../../../lib/utils";
import { useLoadOnMount } from "../../ui/useLoadOnMount";
import { autoBackupOn, shownFolder, statusFolder } from "./backupView";

const LIST_LENGTH = 5;

/**
 * The sidecar's automatic backup, its folder, a backup now and the latest backups. Failures
 * are not reported; a reload assigns only once all three of its reads have answered.
 */
export function BackupSection() {
  const [cfg, setCfg] = useState<ConfigInfo>({});
  const [status, setStatus] = useState<BackupStatus | null>(null);
  const [items, setItems] = useState<BackupItem[]>([]);
  const [running, setRunning] = useState(false);
  const [loading, setLoading] = useState(true);

  const refresh = useCallback(async (folder?: string) => {
    setLoading(true);
    try {
      const config = await gateway.config.get();
      const chosen = folder !== undefined ? folder : statusFolder(config);
      const nextStatus = await gateway.backup.status(chosen || undefined);
      const list = await gateway.backup.list();
      setCfg(config);
      setStatus(nextStatus);
      setItems(list.slice(0, LIST_LENGTH));
    } finally {
      setLoading(false);
    }
  }, []);

  useLoadOnMount(refresh);

  const setAuto = async (value: boolean) => {
    setCfg(await gateway.config.update({ autobackup: value }));
    await refresh(status?.backup_path);
  };

  const pickPath = async () => {
    const chosen = await open({ directory: true, multiple: false });
    if (typeof chosen !== "string") return;
    setCfg(await gateway.config.update({ backup_path: chosen }));
    await refresh(chosen);
    toast.success("Backup-Pfad aktualisiert.");
  };

  const clearPath = async () => {
    setCfg(await gateway.config.update({ backup_path: "" }));
    await refresh();
    toast.success("Backup-Pfad zurückgesetzt.");
  };

  const runNow = async () => {
    setRunning(true);
    try {
      const folder = typeof cfg.backup_path === "string" ? cfg.backup_path : undefined;
      await gateway.backup.now(folder);
      await refresh(folder || undefined);
      toast.success("Backup gestartet.");
    } catch (error) {
      // A backup that was not made must not pass unnoticed (its folder may be gone).
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setRunning(false);
    }
  };

  const silently = (operation: () => Promise<void>) => () => {
    operation().catch(() => {});
  };

  const folder = shownFolder(cfg, status);
  const last = status?.last_backup ? relativeTime(status.last_backup) : "Nie";

  return (
    <div>
      <header className="mb-5">
        <h2 className="text-base font-semibold">Backup</h2>
        <p className="mt-0.5 text-sm text-muted-foreground">
          Diese Einstellungen sprechen direkt mit der echten Backup-Konfiguration des Sidecars.
        </p>
      </header>

      <label className="mb-3 flex cursor-pointer items-center justify-between gap-4 rounded-[var(--radius)] border border-border p-4">
        <span>
          <span className="block text-sm font-medium">Auto-Backup</span>
          <span className="block text-xs text-muted-foreground">
            Aktiviert oder deaktiviert den echten Auto-Backup-Job.
          </span>
        </span>
        <input
          type="checkbox"
          checked={autoBackupOn(cfg)}
          onChange={(event) => silently(() => setAuto(event.target.checked))()}
          className="size-4 accent-[hsl(var(--velmora-accent))]"
        />
      </label>

      <div className="mb-4 flex items-center justify-between gap-4 rounded-[var(--radius)] border border-border p-4">
        <span className="min-w-0">
          <span className="block text-sm font-medium">Backup-Pfad</span>
          <span
            className="block truncate font-mono text-xs text-muted-foreground"
            title={folder || undefined}
          >
            {folder || "Aktuell nicht gesetzt"}
          </span>
        </span>
        <span className="flex shrink-0 gap-2">
          {folder && (
            <button
              type="button"
              onClick={silently(clearPath)}
              className="rounded-[calc(var(--radius)-4px)] px-2.5 py-1.5 text-xs hover:bg-muted"
            >
              Zurücksetzen
            </button>
          )}
          <button
            type="button"
            onClick={silently(pickPath)}
            className="inline-flex items-center gap-1.5 rounded-[calc(var(--radius)-4px)] border border-border px-2.5 py-1.5 text-xs hover:bg-muted"
          >
            <FolderOpen aria-hidden className="size-3.5" />
            Ändern
          </button>
        </span>
      </div>

      <p className="mb-3 flex items-center gap-2 text-sm">
        <Clock aria-hidden className="size-4 text-muted-foreground" />
        Letztes Backup: <em className="font-medium">{last}</em>
        {loading && <span className="text-xs text-muted-foreground">Lade Status…</span>}
      </p>

      <button
        type="button"
        disabled={running}
        onClick={silently(runNow)}
        className="mb-6 inline-flex items-center gap-2 rounded-[calc(var(--radius)-4px)] bg-velmora-accent px-3 py-2 text-sm text-velmora-accent-foreground disabled:opacity-60"
      >
        <PlayCircle aria-hidden className={cn("size-4", running && "animate-spin")} />
        {running ? "Backup läuft…" : "Backup jetzt ausführen"}
      </button>

      <h3 className="mb-2 flex items-center gap-1.5 text-[0.65rem] font-medium tracking-wider text-muted-foreground uppercase">
        <Archive aria-hidden className="size-3.5" />
        Letzte Backups
      </h3>
      {items.length === 0 ? (
        <p className="text-sm text-muted-foreground">Noch keine Backups gefunden.</p>
      ) : (
        <ul aria-label="Letzte Backups" className="flex flex-col gap-1.5">
          {items.map((item) => (
            <li
              key={`${item.timestamp}-${item.path}`}
              className="flex items-center justify-between gap-3 rounded-[calc(var(--radius)-4px)] border border-border px-3 py-2"
            >
              <span>
                <span className="block text-sm">{new Date(item.timestamp).toLocaleString()}</span>
                <span className="block text-xs text-muted-foreground">
                  {formatBytes(item.size)} · {item.file_count} Dateien
                </span>
              </span>
              <button
                type="button"
                disabled
                title="Restore ist serverseitig noch nicht implementiert"
                className="inline-flex items-center gap-1 rounded px-2 py-1 text-xs text-muted-foreground opacity-60"
              >
                <RotateCcw aria-hidden className="size-3.5" />
                Restore
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="mt-4 text-[0.7rem] text-muted-foreground/60">
        Restore bleibt absichtlich sichtbar, ist in dieser Build-Stufe aber ehrlich deaktiviert, solange die
        Serverroute nur ein Platzhalter ist.
      </p>
    </div>
  );
}
