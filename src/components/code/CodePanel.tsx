// The code and git panel: a chosen directory browsed as a lazily listed tree beside read-only
// tabs, or its repository's changes and history. Everything lives in component state.
import { File as FileIcon } from "lucide-react";
import { lazy, Suspense, useRef, useState, type ReactNode } from "react";
import { Group, Panel, Separator } from "react-resizable-panels";
import { toast } from "sonner";
import { listDirectory, openDirectoryDialog, readFile } from "../../lib/code";
import { cn } from "../../lib/utils";
import type { FileInfo } from "../tree/tree";
import { useFolderTree, type ReadFolder } from "../tree/useFolderTree";
import { DiffView } from "./DiffView";
import { visibleEntries } from "./fileKinds";
import { FileTabs } from "./FileTabs";
import { FileTree } from "./FileTree";
import { extensionOfPath, extensionToLanguage } from "./languages";
import { baseName } from "./names";

// The editor and its grammars come in their own chunk, on the first file shown.
const CodeEditor = lazy(() => import("./CodeEditor").then((m) => ({ default: m.CodeEditor })));

/** Files above this many bytes (decimal) are not opened. */
export const LARGEST_FILE = 2_000_000;

type Mode = "files" | "git";

const listVisible: ReadFolder = async (folder, root) => visibleEntries(await listDirectory(folder, root));

const EDITOR_BACKGROUND = "bg-[#0d1117]";

function LoadingDot() {
  return (
    <div
      className={cn("flex h-full items-center justify-center", EDITOR_BACKGROUND)}
      aria-label="Loading file"
    >
      <span className="size-2 animate-bounce rounded-full bg-velmora-accent" />
    </div>
  );
}

function Header({ children }: { children?: ReactNode }) {
  return (
    <div className="flex shrink-0 items-center gap-2 border-b border-border px-3 py-1.5">
      <h2 className="text-xs font-semibold">Code</h2>
      {children}
    </div>
  );
}

export function CodePanel() {
  const files = useFolderTree(listVisible);
  const repoPath = files.root ?? "";
  const [mode, setMode] = useState<Mode>("files");
  const [openFiles, setOpenFiles] = useState<string[]>([]);
  const [activeFile, setActiveFile] = useState("");
  const [contents, setContents] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [loading, setLoading] = useState(false);
  // The open tabs as of the last click, so that two quick clicks never make two tabs.
  const tabs = useRef<string[]>([]);

  const openDirectory = async () => {
    const folder = await openDirectoryDialog();
    if (!folder) return;
    tabs.current = [];
    setOpenFiles([]);
    setActiveFile("");
    setContents(new Map());
    setLoading(false);
    await files.show(folder);
  };

  const openFile = async (entry: FileInfo) => {
    if (entry.size > LARGEST_FILE) {
      toast.error("File too large (> 2 MB)");
      return;
    }
    const path = entry.path;
    setActiveFile(path);
    if (tabs.current.includes(path)) return;
    tabs.current = [...tabs.current, path];
    setOpenFiles(tabs.current);
    setLoading(true);
    const folder = repoPath;
    const text = await readFile(path, folder);
    if (!files.isShowing(folder)) return;
    if (tabs.current.includes(path)) setContents((held) => new Map(held).set(path, text));
    setLoading(false);
  };

  const closeTab = (path: string) => {
    const rest = tabs.current.filter((open) => open !== path);
    tabs.current = rest;
    setOpenFiles(rest);
    setContents((held) => {
      const next = new Map(held);
      next.delete(path);
      return next;
    });
    if (activeFile === path) setActiveFile(rest.at(-1) ?? "");
  };

  if (!repoPath) {
    return (
      <div className="flex h-full flex-col" data-panel="Git">
        <Header />
        <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center">
          <FileIcon aria-hidden className="size-8 text-muted-foreground" />
          <p className="text-sm font-medium">No project open</p>
          <p className="text-xs text-muted-foreground">Open a directory to browse and edit files.</p>
          <button
            type="button"
            onClick={() => void openDirectory()}
            className="mt-2 rounded-md bg-velmora-accent px-3 py-1.5 text-xs text-velmora-accent-foreground"
          >
            Open directory
          </button>
        </div>
      </div>
    );
  }

  const modeButton = (value: Mode, label: string) => (
    <button
      type="button"
      aria-pressed={mode === value}
      onClick={() => setMode(value)}
      className={cn(
        "rounded px-2 py-0.5 text-[11px]",
        mode === value ? "bg-muted text-foreground" : "text-muted-foreground hover:text-foreground",
      )}
    >
      {label}
    </button>
  );

  return (
    <div className="flex h-full flex-col" data-panel="Git">
      <Header>
        <span className="max-w-[200px] truncate font-mono text-[11px] text-muted-foreground" title={repoPath}>
          {baseName(repoPath)}
        </span>
        <div className="flex gap-0.5">
          {modeButton("files", "Files")}
          {modeButton("git", "Git")}
        </div>
        <button
          type="button"
          onClick={() => void openDirectory()}
          className="ml-auto rounded px-2 py-0.5 text-[11px] text-muted-foreground hover:bg-muted hover:text-foreground"
        >
          Switch
        </button>
      </Header>
      <div className="min-h-0 flex-1">
        {mode === "git" ? (
          <DiffView key={repoPath} repoPath={repoPath} />
        ) : (
          <Group orientation="horizontal" className="h-full">
            <Panel id="code-tree" defaultSize="22%" minSize="15%" maxSize="40%">
              <FileTree
                entries={files.tree}
                expanded={files.open}
                activeFile={activeFile}
                onToggle={(entry) => void files.toggle(entry)}
                onOpen={(entry) => void openFile(entry)}
                onRefresh={() => void files.reload()}
              />
            </Panel>
            <Separator className="w-px bg-border transition-colors hover:bg-velmora-accent/40" />
            <Panel id="code-editor" defaultSize="78%" minSize="40%">
              <div className="flex h-full flex-col">
                {openFiles.length > 0 && (
                  <FileTabs
                    files={openFiles}
                    activeFile={activeFile}
                    onSelect={setActiveFile}
                    onClose={closeTab}
                  />
                )}
                <div className="min-h-0 flex-1">
                  {activeFile ? (
                    loading ? (
                      <LoadingDot />
                    ) : (
                      <Suspense fallback={<LoadingDot />}>
                        <CodeEditor
                          key={activeFile}
                          content={contents.get(activeFile) ?? ""}
                          language={extensionToLanguage(extensionOfPath(activeFile))}
                          readOnly
                        />
                      </Suspense>
                    )
                  ) : (
                    <div className="flex h-full flex-col items-center justify-center gap-2 text-muted-foreground">
                      <FileIcon aria-hidden className="size-6" />
                      <p className="text-xs">Select a file</p>
                    </div>
                  )}
                </div>
              </div>
            </Panel>
          </Group>
        )}
      </div>
    </div>
  );
}
