// The code panel's lazily listed tree: folders open on click, files open in a tab.
import { ChevronDown, ChevronRight, Folder, FolderOpen, RefreshCw } from "lucide-react";
import type { FileEntry } from "../../lib/code";
import { cn, formatBytes } from "../../lib/utils";
import { FileKindIcon } from "./FileKindIcon";

interface Props {
  entries: FileEntry[];
  listings: ReadonlyMap<string, FileEntry[]>;
  expanded: ReadonlySet<string>;
  activeFile: string;
  onToggle(entry: FileEntry): void;
  onOpen(entry: FileEntry): void;
  onRefresh(): void;
}

interface RowsProps extends Omit<Props, "onRefresh"> {
  depth: number;
}

function Rows({ entries, depth, ...tree }: RowsProps) {
  return entries.map((entry) => {
    const open = entry.is_dir && tree.expanded.has(entry.path);
    const children = open ? tree.listings.get(entry.path) : undefined;
    return (
      <li key={entry.path}>
        <button
          type="button"
          onClick={() => (entry.is_dir ? tree.onToggle(entry) : tree.onOpen(entry))}
          style={{ paddingLeft: 8 + 16 * depth }}
          aria-expanded={entry.is_dir ? open : undefined}
          className={cn(
            "flex w-full items-center gap-1 py-0.5 pr-2 text-left text-xs hover:bg-muted",
            !entry.is_dir && entry.path === tree.activeFile && "bg-velmora-accent/15 text-foreground",
          )}
        >
          {entry.is_dir ? (
            <>
              {open ? (
                <ChevronDown aria-hidden className="size-3 shrink-0" />
              ) : (
                <ChevronRight aria-hidden className="size-3 shrink-0" />
              )}
              {open ? (
                <FolderOpen aria-hidden className="size-3.5 shrink-0 text-velmora-accent" />
              ) : (
                <Folder aria-hidden className="size-3.5 shrink-0 text-velmora-accent" />
              )}
            </>
          ) : (
            <>
              <span aria-hidden className="w-3 shrink-0" />
              <FileKindIcon extension={entry.extension} />
            </>
          )}
          <span className="min-w-0 flex-1 truncate">{entry.name}</span>
          {!entry.is_dir && entry.size > 0 && (
            <span className="shrink-0 text-[10px] text-muted-foreground">{formatBytes(entry.size)}</span>
          )}
        </button>
        {children && children.length > 0 && (
          <ul>
            <Rows entries={children} depth={depth + 1} {...tree} />
          </ul>
        )}
      </li>
    );
  });
}

export function FileTree({ onRefresh, ...tree }: Props) {
  return (
    <div className="flex h-full flex-col">
      <div className="flex shrink-0 items-center justify-between border-b border-border px-2 py-1">
        <span className="text-[10px] font-semibold tracking-wider text-muted-foreground uppercase">
          Files
        </span>
        <button type="button" title="Refresh" onClick={onRefresh} className="rounded p-1 hover:bg-muted">
          <RefreshCw aria-hidden className="size-3" />
        </button>
      </div>
      {tree.entries.length === 0 ? (
        <p className="p-3 text-xs text-muted-foreground">Empty directory</p>
      ) : (
        <ul aria-label="File tree" className="min-h-0 flex-1 overflow-auto py-1">
          <Rows depth={0} {...tree} />
        </ul>
      )}
    </div>
  );
}
