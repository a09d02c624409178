// The sidecar's files, as the code panel and the file explorer reach them. Every call names the
// folder the panel opened (`root`) as the request's folder; the sidecar refuses paths outside it.
// Each operation fails with its last candidate's error; the never-failing forms are in lib/code.
import { first, json, obj, query, send, str } from "./read";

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

export interface WriteOptions {
  root?: string;
  /** Only make a new file: the sidecar refuses when something is already there. */
  create?: boolean;
}

const post = (root: string | undefined, fields: object) => ({
  method: "POST",
  body: JSON.stringify(fields),
  directory: root,
});

export const files = {
  list: async (path: string, root?: string): Promise<FileEntry[]> =>
    readListing(
      await first([
        () => json(`/fs/list${query({ path })}`, { directory: root }),
        () => json("/fs/list", post(root, { path })),
        () => json(`/file${query({ path })}`, { directory: root }),
      ]),
    ),

  read: async (path: string, root?: string): Promise<string> =>
    readContent(
      await first([
        () => json(`/fs/read${query({ path })}`, { directory: root }),
        () => json("/fs/read", post(root, { path })),
        () => json(`/file/content${query({ path })}`, { directory: root }),
      ]),
    ),

  write: (path: string, text: string, { root, create }: WriteOptions = {}) => {
    const body = (fields: object) => post(root, create ? { ...fields, create } : fields);
    return first([
      () => send("/fs/write", body({ path, content: text })),
      () => send("/fs/write", body({ path, text })),
    ]);
  },

  remove: (path: string, root?: string) =>
    first([
      () => send(`/fs/delete${query({ path })}`, { method: "DELETE", directory: root }),
      () => send("/fs/delete", post(root, { path })),
    ]),

  rename: (path: string, next: string, root?: string) =>
    first([
      () => send("/fs/rename", post(root, { path, next })),
      () => send("/fs/rename", post(root, { from: path, to: next })),
    ]),

  makeDirectory: (path: string, root?: string) =>
    first([() => send("/fs/mkdir", post(root, { path })), () => send("/fs/mkdir", post(root, { dir: path }))]),
};
