// Choosing a project folder with the framework's folder picker, and naming it.
import { open } from "../../../lib/native/dialog";
import { base } from "../../../lib/store";

/** The folder the user chose, or null when the picker was cancelled or gave no path. */
export async function pickFolder(): Promise<string | null> {
  const chosen = await open({ directory: true, multiple: false });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof path === "string" && path !== "" ? path : null;
}

/** The last non-empty segment of a path ("/" and "\" both separate), else the whole path. */
export function projectName(path: string): string {
  return base(path) || path;
}
