// A folder tree as plain data: entries made from listings, rebuilt (never changed in place) when
// a folder's listing arrives. Shared by the code panel and the file explorer.
import type { FileEntry } from "../../lib/code";

export interface FileInfo {
  name: string;
  /** The entry's identity. */
  path: string;
  is_dir: boolean;
  size: number;
  extension?: string;
  /** Present once the folder has been listed. */
  children?: FileInfo[];
  loaded: boolean;
}

export function toFileInfo(entry: FileEntry): FileInfo {
  return {
    name: entry.name,
    path: entry.path,
    is_dir: entry.is_dir,
    size: entry.size,
    extension: entry.extension || undefined,
    loaded: false,
  };
}

/** Folders before files, then by name in the user's collation. */
export function sortEntries<E extends { is_dir: boolean; name: string }>(entries: E[]): E[] {
  return [...entries].sort((a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
}

/** A new tree in which `folder` holds `children`, wherever it stands. */
export function withChildren(tree: FileInfo[], folder: string, children: FileInfo[]): FileInfo[] {
  return tree.map((entry) => {
    if (entry.path === folder) return { ...entry, children, loaded: true };
    return entry.children ? { ...entry, children: withChildren(entry.children, folder, children) } : entry;
  });
}

export function findEntry(tree: FileInfo[], path: string): FileInfo | undefined {
  for (const entry of tree) {
    if (entry.path === path) return entry;
    const found = entry.children && findEntry(entry.children, path);
    if (found) return found;
  }
  return undefined;
}

/** A row of the tree as shown: an entry, the folder it was listed under and its depth. */
export interface TreeRow {
  entry: FileInfo;
  folder: string;
  depth: number;
}

/** The rows shown, top to bottom: every entry, and the children of each open folder below it. */
export function shownRows(entries: FileInfo[], folder: string, open: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const add = (list: FileInfo[], parent: string, depth: number) => {
    for (const entry of list) {
      rows.push({ entry, folder: parent, depth });
      if (entry.is_dir && entry.children && open.has(entry.path)) add(entry.children, entry.path, depth + 1);
    }
  };
  add(entries, folder, 0);
  return rows;
}
