// File adapters of the code panel and the file explorer, on top of the gateway's files family.
// Reads never fail: a sidecar that cannot be reached shows as an empty listing or an
// explanatory text. Changes fail with the last error. Each call names the folder the panel
// opened (`root`); the sidecar refuses paths outside it.
import { gateway, type FileEntry, type WriteOptions } from "../gateway";
import { open } from "../native/dialog";

export type { FileEntry, WriteOptions };

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function listDirectory(path: string, root?: string): Promise<FileEntry[]> {
  try {
    return await gateway.files.list(path, root);
  } catch {
    return [];
  }
}

export async function readFile(path: string, root?: string): Promise<string> {
  try {
    return await gateway.files.read(path, root);
  } catch (error) {
    return `// Sidecar unavailable: could not read ${path}\n// ${message(error)}`;
  }
}

export const writeFile = (path: string, text: string, options?: WriteOptions): Promise<void> =>
  gateway.files.write(path, text, options);

export const deleteFile = (path: string, root?: string): Promise<void> => gateway.files.remove(path, root);

export const renameFile = (path: string, next: string, root?: string): Promise<void> =>
  gateway.files.rename(path, next, root);

export const makeDirectory = (path: string, root?: string): Promise<void> =>
  gateway.files.makeDirectory(path, root);

function chosen(answer: unknown): string | null {
  if (typeof answer === "string") return answer;
  if (Array.isArray(answer) && typeof answer[0] === "string") return answer[0];
  return null;
}

/** The folder the user picks, or null when none was picked or no picker could be shown. */
export async function openDirectoryDialog(): Promise<string | null> {
  const options = { directory: true, multiple: false };
  try {
    return chosen(await open(options));
  } catch {
    // The module refused; the framework's global object may still carry the call.
  }
  try {
    const dialog = window.__VELMORA_API__?.dialog;
    return dialog ? chosen(await dialog.open(options)) : null;
  } catch {
    return null;
  }
}
