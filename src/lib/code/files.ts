// File adapters of the code panel and the file explorer. Reads never fail: a sidecar that cannot
// be reached shows as an empty listing or an explanatory text. Changes fail with the last error.
// Each call names the folder the panel opened (`root`); the sidecar refuses paths outside it.
import { open } from "../native/dialog";
import { first, json, obj, query, send, str } from "../gateway/read";

export interface FileEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  /** Without the dot; empty when the name has none. */
  extension: string;
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : "";
}

export function readFileEntry(value: unknown): FileEntry {
  const o = obj(value);
  const path = str(o.absolute) ?? str(o.path) ?? "";
  const name = str(o.name) ?? path.split("/").pop() ?? "";
  return {
    name,
    path,
    is_dir: typeof o.is_dir === "boolean" ? o.is_dir : o.type === "directory",
    size: typeof o.size === "number" ? o.size : 0,
    extension: str(o.extension) ?? extensionOf(name),
  };
}

export function readListing(value: unknown): FileEntry[] {
  const items = Array.isArray(value) ? value : obj(value).items;
  return Array.isArray(items) ? items.map(readFileEntry) : [];
}

export function readContent(value: unknown): string {
  if (typeof value === "string") return value;
  return str(obj(value).content) ?? "";
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function listDirectory(path: string, root?: string): Promise<FileEntry[]> {
  const get = { directory: root };
  const post = (fields: object) => ({ method: "POST", body: JSON.stringify(fields), directory: root });
  try {
    return readListing(
      await first([
        () => json(`/fs/list${query({ path })}`, get),
        () => json("/fs/list", post({ path })),
        () => json(`/file${query({ path })}`, get),
      ]),
    );
  } catch {
    return [];
  }
}

export async function readFile(path: string, root?: string): Promise<string> {
  const get = { directory: root };
  const post = (fields: object) => ({ method: "POST", body: JSON.stringify(fields), directory: root });
  try {
    return readContent(
      await first([
        () => json(`/fs/read${query({ path })}`, get),
        () => json("/fs/read", post({ path })),
        () => json(`/file/content${query({ path })}`, get),
      ]),
    );
  } catch (error) {
    return `// Sidecar unavailable: could not read ${path}\n// ${message(error)}`;
  }
}

export interface WriteOptions {
  root?: string;
  /** Only make a new file: the sidecar refuses when something is already there. */
  create?: boolean;
}

export function writeFile(path: string, text: string, { root, create }: WriteOptions = {}): Promise<void> {
  const post = (fields: object) => ({
    method: "POST",
    body: JSON.stringify(create ? { ...fields, create } : fields),
    directory: root,
  });
  return first([
    () => send("/fs/write", post({ path, content: text })),
    () => send("/fs/write", post({ path, text })),
  ]);
}

export function deleteFile(path: string, root?: string): Promise<void> {
  return first([
    () => send(`/fs/delete${query({ path })}`, { method: "DELETE", directory: root }),
    () => send("/fs/delete", { method: "POST", body: JSON.stringify({ path }), directory: root }),
  ]);
}

export function renameFile(path: string, next: string, root?: string): Promise<void> {
  const post = (fields: object) => ({ method: "POST", body: JSON.stringify(fields), directory: root });
  return first([
    () => send("/fs/rename", post({ path, next })),
    () => send("/fs/rename", post({ from: path, to: next })),
  ]);
}

export function makeDirectory(path: string, root?: string): Promise<void> {
  const post = (fields: object) => ({ method: "POST", body: JSON.stringify(fields), directory: root });
  return first([() => send("/fs/mkdir", post({ path })), () => send("/fs/mkdir", post({ dir: path }))]);
}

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
