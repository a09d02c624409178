import type { BackupStatus, ConfigInfo } from "../../../lib/gateway";
import { autoBackupOn, shownFolder, statusFolder } from "./backupView";

it.each<[string, ConfigInfo, boolean]>([
  ["absent", {}, true],
  ["true", { autobackup: true }, true],
  ["false", { autobackup: false }, false],
  ["not a boolean", { autobackup: "false" } as never, true],
])("the automatic backup with %s reads as on: %s", (_, config, on) => {
  expect(autoBackupOn(config)).toBe(on);
});

const status: BackupStatus = { backup_path: "/home/me/.local/share/velmora/backups" };

it.each<[string, ConfigInfo, BackupStatus | null, string, string | undefined]>([
  ["absent: the status's folder", {}, status, status.backup_path!, undefined],
  ["absent, no status yet", {}, null, "", undefined],
  ["empty: none, whatever the status reports", { backup_path: "" }, status, "", undefined],
  ["blank: shown unchanged, status read without a folder", { backup_path: "   " }, status, "   ", undefined],
  ["set: shown and read as is", { backup_path: " /srv/backups" }, status, " /srv/backups", " /srv/backups"],
  ["not a text: the status's folder", { backup_path: 5 } as never, status, status.backup_path!, undefined],
])("a configured folder %s", (_, config, last, shown, asked) => {
  expect(shownFolder(config, last)).toBe(shown);
  expect(statusFolder(config)).toBe(asked);
});
