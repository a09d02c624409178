// The file explorer: a folder opened from the picker, browsed as a lazily listed tree with a
// text preview, and changed through the context menu. Loaded on first use.
import { File as FileIcon, FolderOpen, LoaderCircle } from "lucide-react";
import { useRef, useState, type MouseEvent } from "react";
import { toast } from "sonner";
import { commands } from "../../bindings";
import { deleteFile, listDirectory, makeDirectory, readFile, renameFile, writeFile } from "../../lib/code";
import { open } from "../../lib/native/dialog";
import { cn } from "../../lib/utils";
import { sortEntries, type FileInfo } from "../tree/tree";
import { TreeRows } from "../tree/TreeRows";
import { useFolderTree, type ReadFolder } from "../tree/useFolderTree";
import { ContextMenu, type MenuAction } from "./ContextMenu";
import { childPath, folderName, nameProblem } from "./names";

const LARGEST_FILE = 2_000_000;
const PREVIEW_CHARS = 100_000;
const SENT_CHARS = 50_000;
const NOT_WIRED = "Send to Chat: wire onSendToChat prop in Layout wave";

// Folders before files, then by name. The sort runs in a task of its own, after the one that read
// the answer: for a folder of many thousands of entries the two together hold the window too long.
const listSorted: ReadFolder = async (folder, root) => {
  const entries = await listDirectory(folder, root);
  await new Promise((done) => setTimeout(done));
  return sortEntries(entries);
};

interface Props {
  onSendToChat?: (content: string, filename: string, mimeType: string) => void;
  className?: string;
}

interface Menu {
  x: number;
  y: number;
  entry: FileInfo;
  /** The folder the tree listed the entry under. */
  folder: string;
  /** Opened on the root line or the tree's empty area: the entry is the opened folder. */
  onRoot?: boolean;
}

/** The error's text form; a refusal for something already there, or a full folder, in words. */
function failure(error: unknown, conflict: string): string {
  const text = String(error);
  return /^Error: Sidecar 409\b/.test(text) ? conflict : text;
}

export function FileExplorer({ onSendToChat, className }: Props) {
  const folders = useFolderTree(listSorted);
  const { root, tree, loading } = folders;
  const [selected, setSelected] = useState<FileInfo | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  const [menu, setMenu] = useState<Menu | null>(null);
  // Reads for an earlier folder or an earlier selection are dropped.
  const shownFile = useRef<string | null>(null);

  const openFolder = async () => {
    let picked: string | string[] | null;
    try {
      picked = await open({ directory: true, multiple: false });
    } catch {
      toast.error("Could not open folder");
      return;
    }
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (!folder) return;
    shownFile.current = null;
    setSelected(null);
    setPreview(null);
    setPreviewLoading(false);
    await folders.show(folder);
  };

  const select = async (entry: FileInfo) => {
    if (entry.size > LARGEST_FILE) {
      toast.error("File too large (> 2 MB)");
      return;
    }
    const base = root!;
    shownFile.current = entry.path;
    setSelected(entry);
    setPreview(null);
    setPreviewLoading(true);
    const text = await readFile(entry.path, base);
    if (!folders.isShowing(base) || shownFile.current !== entry.path) return;
    setPreview(text);
    setPreviewLoading(false);
  };

  const showMenu = (event: MouseEvent, entry: FileInfo, folder: string) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, entry, folder });
  };

  // Away from the rows the menu acts on the opened folder, so an empty folder, or a top that
  // holds only folders, can still be added to.
  const showRootMenu = (event: MouseEvent) => {
    if (!root || event.isDefaultPrevented()) return;
    event.preventDefault();
    const entry: FileInfo = { name: folderName(root), path: root, is_dir: true, size: 0, loaded: true };
    setMenu({ x: event.clientX, y: event.clientY, entry, folder: root, onRoot: true });
  };

  /** The trimmed name typed into the prompt; null when there is nothing to do. */
  const askName = (question: string, prefix: string, initial?: string): string | null => {
    const typed = window.prompt(question, initial)?.trim();
    if (!typed) return null;
    const problem = nameProblem(typed);
    if (problem) {
      toast.error(`${prefix}${problem}`);
      return null;
    }
    return typed;
  };

  const change = async (work: () => Promise<void>, done: string, prefix: string, conflict: string) => {
    try {
      await work();
    } catch (error) {
      toast.error(prefix + failure(error, conflict));
      return false;
    }
    await folders.reload({ keepOpen: true });
    toast.success(done);
    return true;
  };

  const act = async (action: MenuAction, { entry, folder }: Menu) => {
    const base = root!;
    const parent = entry.is_dir ? entry.path : folder;
    switch (action) {
      case "newFile": {
        const name = askName("New file name", "Could not create file: ");
        if (!name) return;
        const target = childPath(parent, name);
        await change(
          () => writeFile(target, "", { root: base, create: true }),
          "File created",
          "Could not create file: ",
          `${name} already exists`,
        );
        return;
      }
      case "newFolder": {
        const name = askName("New folder name", "Could not create folder: ");
        if (!name) return;
        const target = childPath(parent, name);
        await change(
          () => makeDirectory(target, base),
          "Folder created",
          "Could not create folder: ",
          `${name} already exists`,
        );
        return;
      }
      case "rename": {
        const name = askName("Rename to", "Could not rename: ", entry.name);
        if (!name || name === entry.name) return;
        const target = childPath(folder, name);
        await change(
          () => renameFile(entry.path, target, base),
          "Renamed",
          "Could not rename: ",
          `${name} already exists`,
        );
        return;
      }
      case "delete": {
        if (!window.confirm(`Delete ${entry.name}?`)) return;
        try {
          await deleteFile(entry.path, base);
        } catch (error) {
          toast.error("Could not delete: " + failure(error, `the folder ${entry.name} is not empty`));
          return;
        }
        if (shownFile.current === entry.path) {
          shownFile.current = null;
          setSelected(null);
          setPreview(null);
          setPreviewLoading(false);
        }
        await folders.reload({ keepOpen: true });
        toast.success("Deleted");
        return;
      }
      case "reveal":
        // The folder that holds the entry; the entry itself is never opened or started.
        try {
          await commands.openPath(folder, null);
        } catch (error) {
          toast.error(`Could not reveal: ${String(error)}`);
        }
        return;
    }
  };

  const sendToChat = () => {
    if (!selected || !preview) return;
    if (!onSendToChat) {
      toast.info(NOT_WIRED);
      return;
    }
    onSendToChat(preview.slice(0, SENT_CHARS), selected.name, "text/plain");
    toast.success("File sent to chat");
  };

  return (
    <div
      className={cn("relative flex h-full", className)}
      data-panel="Files"
      onClick={() => setMenu(null)}
      onContextMenu={(event) => {
        if (menu) event.preventDefault();
      }}
    >
      <div className="flex w-60 shrink-0 flex-col border-r border-border">
        <div className="border-b border-border p-2">
          <button
            type="button"
            onClick={() => void openFolder()}
            className="w-full rounded-md bg-velmora-accent px-2 py-1 text-xs text-velmora-accent-foreground"
          >
            Open folder
          </button>
          {root && (
            <p
              className="mt-1 truncate text-[10px] text-muted-foreground"
              title={root}
              onContextMenu={showRootMenu}
            >
              {root}
            </p>
          )}
        </div>
        <div
          className="min-h-0 flex-1 overflow-auto py-1"
          data-testid="tree-area"
          data-row-scroller=""
          onContextMenu={showRootMenu}
        >
          {tree.length === 0 ? (
            loading ? (
              <div className="flex justify-center p-4" aria-label="Loading folder">
                <LoaderCircle aria-hidden className="size-4 animate-spin text-muted-foreground" />
              </div>
            ) : (
              <div className="flex flex-col items-center gap-2 p-4 text-muted-foreground">
                <FolderOpen aria-hidden className="size-6" />
                <p className="text-xs">Open a folder to start</p>
              </div>
            )
          ) : (
            <TreeRows
              label="Folder tree"
              entries={tree}
              folder={root ?? ""}
              indent={12}
              open={folders.open}
              active={selected?.path ?? null}
              activeClass="bg-velmora-accent/15"
              fileIcon={() => <FileIcon aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />}
              onClick={(entry) => void (entry.is_dir ? folders.toggle(entry) : select(entry))}
              onMenu={showMenu}
            />
          )}
        </div>
      </div>
      <div className="flex min-w-0 flex-1 flex-col">
        {selected ? (
          <>
            <div className="flex shrink-0 items-center justify-between border-b border-border px-3 py-1.5">
              <span className="truncate text-xs font-medium">{selected.name}</span>
              <button
                type="button"
                onClick={sendToChat}
                className="rounded px-2 py-0.5 text-[11px] text-muted-foreground hover:bg-muted hover:text-foreground"
              >
                Send to Chat
              </button>
            </div>
            {previewLoading ? (
              <div className="flex items-center gap-2 p-3 text-xs text-muted-foreground">
                <LoaderCircle aria-hidden className="size-3 animate-spin" />
                Loading…
              </div>
            ) : (
              <pre
                aria-label="Preview"
                className="min-h-0 flex-1 overflow-auto p-3 font-mono text-[11px] break-all whitespace-pre-wrap select-text"
              >
                {(preview ?? "").slice(0, PREVIEW_CHARS)}
              </pre>
            )}
          </>
        ) : (
          <div className="flex flex-1 flex-col items-center justify-center gap-1 text-muted-foreground">
            <FileIcon aria-hidden className="size-6" />
            <p className="text-xs">Select a file</p>
            <p className="text-[10px]">Click a file in the tree</p>
          </div>
        )}
      </div>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onRoot={menu.onRoot}
          onAction={(action) => {
            const target = menu;
            setMenu(null);
            void act(action, target);
          }}
        />
      )}
    </div>
  );
}
