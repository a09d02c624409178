// The code panel's lazily listed tree: folders open on click, files open in a tab.
import { RefreshCw } from "lucide-react";
import type { FileInfo } from "../tree/tree";
import { TreeRows } from "../tree/TreeRows";
import { IconButton } from "../ui/IconButton";
import { FileKindIcon } from "./FileKindIcon";

interface Props {
  entries: FileInfo[];
  expanded: ReadonlySet<string>;
  activeFile: string;
  onToggle(entry: FileInfo): void;
  onOpen(entry: FileInfo): void;
  onRefresh(): void;
}

export function FileTree({ entries, expanded, activeFile, onToggle, onOpen, onRefresh }: Props) {
  return (
    <div className="flex h-full flex-col">
      <div className="flex shrink-0 items-center justify-between border-b border-border px-2 py-1">
        <span className="text-[10px] font-semibold tracking-wider text-muted-foreground uppercase">
          Files
        </span>
        <IconButton label="Refresh" onClick={onRefresh} className="rounded p-1 hover:bg-muted">
          <RefreshCw aria-hidden className="size-3" />
        </IconButton>
      </div>
      {entries.length === 0 ? (
        <p className="p-3 text-xs text-muted-foreground">Empty directory</p>
      ) : (
        <div className="min-h-0 flex-1 overflow-auto py-1" data-row-scroller="">
          <TreeRows
            label="File tree"
            entries={entries}
            folder=""
            indent={16}
            open={expanded}
            active={activeFile}
            activeClass="bg-velmora-accent/15 text-foreground"
            fileIcon={(entry) => <FileKindIcon extension={entry.extension ?? ""} />}
            onClick={(entry) => (entry.is_dir ? onToggle(entry) : onOpen(entry))}
          />
        </div>
      )}
    </div>
  );
}
