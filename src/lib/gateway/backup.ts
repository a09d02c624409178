// The sidecar's backups of its database.
import { api } from "../sidecar";
import { arr, json, num, obj, query, send, str } from "./read";

export interface BackupItem {
  timestamp: number;
  size: number;
  file_count: number;
  path: string;
}

export interface BackupStatus {
  last_backup?: number;
  backup_path?: string;
  valid?: boolean;
  size?: number;
}

export function readBackupItem(value: unknown): BackupItem {
  const o = obj(value);
  return {
    timestamp: num(o.timestamp) ?? num(o.timestamp_ms) ?? 0,
    size: typeof o.size === "number" ? o.size : 0,
    file_count:
      typeof o.file_count === "number" ? o.file_count : typeof o.fileCount === "number" ? o.fileCount : 0,
    path: str(o.path) ?? str(o.backupPath) ?? "",
  };
}

export function readBackupStatus(value: unknown): BackupStatus {
  const o = obj(value);
  const meta = obj(o.meta);
  return {
    last_backup: num(o.last_backup) ?? num(o.lastBackup) ?? num(meta.timestamp_ms) ?? num(meta.timestamp),
    backup_path: str(o.backup_path) ?? str(o.backupPath),
    valid: typeof o.valid === "boolean" ? o.valid : undefined,
    size: typeof o.size === "number" ? o.size : undefined,
  };
}

export const backup = {
  status: async (backupDir?: string) =>
    readBackupStatus(await json(`/backup/status${query({ backupDir: backupDir || undefined })}`)),

  list: async () => arr(await json("/backup/list"), readBackupItem),

  now: (backupDir?: string) =>
    send("/backup/now", { method: "POST", body: JSON.stringify(backupDir ? { backupDir } : {}) }),

  /** Succeeds only when the sidecar confirms the restore with `success` true. */
  restore: async (timestamp: number) => {
    const response = await api("/backup/restore", {
      method: "POST",
      body: JSON.stringify({ timestamp: new Date(timestamp).toISOString() }),
    });
    let answer: unknown;
    try {
      answer = await response.json();
    } catch {
      answer = null;
    }
    const success = obj(answer).success;
    if (success === false) throw new Error("Restore is not available in this sidecar build");
    if (success !== true) throw new Error("The sidecar did not confirm the restore");
  },
};
