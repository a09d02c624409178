// What the backup section derives from the configuration and the last status.
import type { BackupStatus, ConfigInfo } from "../../../lib/gateway";

/** On unless switched off: an absent value counts as on. */
export const autoBackupOn = (config: ConfigInfo) => config.autobackup !== false;

/** The configured folder whenever it is text (empty text included), else the status's folder. */
export function shownFolder(config: ConfigInfo, status: BackupStatus | null): string {
  if (typeof config.backup_path === "string") return config.backup_path;
  return status?.backup_path ?? "";
}

/** The folder to read the status for: the configured one when it is not blank, sent untrimmed. */
export function statusFolder(config: ConfigInfo): string | undefined {
  const path = config.backup_path;
  return typeof path === "string" && path.trim() !== "" ? path : undefined;
}
