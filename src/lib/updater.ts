// The manual update: check the signed release manifest, download, ask, stop the sidecar,
// install and relaunch, with a dialog at each outcome.
import { commands } from "../bindings";
import { ask, message, type MessageKind } from "./native/dialog";
import { relaunch } from "./native/process";
import { check, type Update } from "./native/updater";
import { isUpdaterEnabled } from "./sidecar";

/** Read while this module loads, before the connection data replaces the global object. */
export const UPDATER_ENABLED = isUpdaterEnabled();

export type UpdaterResult = "disabled" | "current" | "updated" | "cancelled" | "failed";

/** A message box; the page's own alert when the dialog facility fails. */
async function tell(title: string, text: string, kind: MessageKind = "info"): Promise<void> {
  try {
    await message(text, { title, kind });
  } catch {
    window.alert(`${title}\n\n${text}`);
  }
}

/** A yes/no question; the page's own confirmation when the dialog facility fails. */
async function question(title: string, text: string): Promise<boolean> {
  try {
    return await ask(text, { title, kind: "info" });
  } catch {
    return window.confirm(`${title}\n\n${text}`);
  }
}

async function stopSidecar(): Promise<void> {
  try {
    await commands.killSidecar();
  } catch {
    // The sidecar may be gone already; the update goes on.
  }
}

async function restart(): Promise<void> {
  try {
    await relaunch();
  } catch {
    // Nothing more can be done from the page.
  }
}

export async function runUpdater({ alertOnFail }: { alertOnFail: boolean }): Promise<UpdaterResult> {
  if (!UPDATER_ENABLED) {
    if (alertOnFail) await tell("Updates Disabled", "Updates are not enabled in this build.");
    return "disabled";
  }

  let update: Update | null;
  try {
    update = await check();
  } catch {
    if (alertOnFail)
      await tell(
        "Update Check Failed",
        "Velmora could not check for updates. Please try again later.",
        "error",
      );
    return "failed";
  }
  if (!update) {
    if (alertOnFail) await tell("No Updates Available", "You are already running the latest Velmora build.");
    return "current";
  }

  try {
    await update.download();
  } catch {
    if (alertOnFail)
      await tell("Update Download Failed", "Velmora could not download the update package.", "error");
    return "failed";
  }

  const install = await question(
    "Update Ready",
    `Version ${update.version} has been downloaded. Install it and relaunch Velmora now?`,
  );
  if (!install) return "cancelled";

  await stopSidecar();
  try {
    await update.install();
  } catch {
    await tell("Update Install Failed", "Velmora could not install the downloaded update.", "error");
    // The sidecar is stopped now; without a restart the window would stay without its engine.
    const again = await question(
      "Restart Velmora",
      "Velmora stopped its engine to install the update. Restart Velmora now to start it again?",
    );
    if (again) await restart();
    return "failed";
  }

  await stopSidecar();
  await restart();
  return "updated";
}
