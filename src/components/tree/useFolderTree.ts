// The state of a lazily listed folder tree: the root shown, its entries with the children of each
// folder listed so far, the folders shown open and whether a listing runs.
import { useRef, useState } from "react";
import type { FileEntry } from "../../lib/code";
import { findEntry, toFileInfo, withChildren, type FileInfo } from "./tree";

/** Lists `folder` of the tree shown for `root`, in the order the tree shows it. */
export type ReadFolder = (folder: string, root: string) => Promise<FileEntry[]>;

export interface FolderTree {
  root: string | null;
  tree: FileInfo[];
  open: ReadonlySet<string>;
  loading: boolean;
  /** Whether the tree still shows `root`: answers that belong to another are dropped. */
  isShowing(root: string): boolean;
  /** Forgets the tree at once and lists the new root. */
  show(root: string): Promise<void>;
  /** Closes an open folder; opens a closed one, listing it first when it has not been. */
  toggle(entry: FileInfo): Promise<void>;
  /**
   * Lists the root again, dropping every listing below it. With `keepOpen` the folders that were
   * open and are still there are listed again and stay open; else every folder closes.
   */
  reload(options?: { keepOpen?: boolean }): Promise<void>;
}

export function useFolderTree(read: ReadFolder): FolderTree {
  const [root, setRoot] = useState<string | null>(null);
  const [tree, setTree] = useState<FileInfo[]>([]);
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set());
  const [loading, setLoading] = useState(false);
  // The root shown and its newest root listing: a listing for an earlier root, or a root listing
  // that a newer one has overtaken, is dropped. Each toggle applies its listing when it arrives.
  const shown = useRef<{ root: string | null; load: number }>({ root: null, load: 0 });
  const current = useRef<FileInfo[]>([]);

  const place = (next: FileInfo[]) => {
    current.current = next;
    setTree(next);
  };

  /** False when the answer was dropped. */
  const list = async (folder: string, base: string): Promise<boolean> => {
    const isRoot = folder === base;
    const load = isRoot ? ++shown.current.load : shown.current.load;
    setLoading(true);
    const entries = (await read(folder, base)).map(toFileInfo);
    if (shown.current.root !== base || (isRoot && shown.current.load !== load)) return false;
    place(isRoot ? entries : withChildren(current.current, folder, entries));
    setLoading(false);
    return true;
  };

  const show = async (next: string) => {
    shown.current.root = next;
    setRoot(next);
    place([]);
    setOpen(new Set());
    await list(next, next);
  };

  const toggle = async (entry: FileInfo) => {
    if (open.has(entry.path)) {
      setOpen((held) => {
        const next = new Set(held);
        next.delete(entry.path);
        return next;
      });
      return;
    }
    if (root === null) return;
    if (!entry.loaded && !(await list(entry.path, root))) return;
    setOpen((held) => new Set(held).add(entry.path));
  };

  const reload = async ({ keepOpen = false } = {}) => {
    if (root === null) return;
    const base = root;
    if (!(await list(base, base))) return;
    if (!keepOpen) {
      setOpen(new Set());
      return;
    }
    const stillOpen = new Set<string>();
    // Outer folders first, so that each inner one is looked for in its parent's fresh listing.
    for (const folder of [...open].sort((a, b) => a.length - b.length)) {
      if (!findEntry(current.current, folder)?.is_dir) continue;
      if (!(await list(folder, base))) return;
      stillOpen.add(folder);
    }
    setOpen(stillOpen);
  };

  return {
    root,
    tree,
    open,
    loading,
    isShowing: (candidate) => shown.current.root === candidate,
    show,
    toggle,
    reload,
  };
}
