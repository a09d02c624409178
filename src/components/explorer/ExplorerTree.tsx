// The explorer's rows: folders open on click, files are previewed, a right click opens the menu.
import { ChevronDown, ChevronRight, File, Folder, FolderOpen } from "lucide-react";
import type { MouseEvent } from "react";
import { cn, formatBytes } from "../../lib/utils";
import type { FileInfo } from "./tree";

interface Props {
  entries: FileInfo[];
  /** The folder these entries were listed under. */
  folder: string;
  depth: number;
  open: ReadonlySet<string>;
  selected: string | null;
  onClick(entry: FileInfo): void;
  onMenu(event: MouseEvent, entry: FileInfo, folder: string): void;
}

export function ExplorerTree({ entries, folder, depth, ...tree }: Props) {
  return entries.map((entry) => {
    const isOpen = entry.is_dir && tree.open.has(entry.path);
    return (
      <li key={entry.path}>
        <button
          type="button"
          onClick={() => tree.onClick(entry)}
          onContextMenu={(event) => tree.onMenu(event, entry, folder)}
          style={{ paddingLeft: 8 + 12 * depth }}
          aria-expanded={entry.is_dir ? isOpen : undefined}
          className={cn(
            "flex w-full items-center gap-1 py-0.5 pr-2 text-left text-xs hover:bg-muted",
            !entry.is_dir && entry.path === tree.selected && "bg-velmora-accent/15",
          )}
        >
          {entry.is_dir ? (
            <>
              {isOpen ? (
                <ChevronDown aria-hidden className="size-3 shrink-0" />
              ) : (
                <ChevronRight aria-hidden className="size-3 shrink-0" />
              )}
              {isOpen ? (
                <FolderOpen aria-hidden className="size-3.5 shrink-0 text-velmora-accent" />
              ) : (
                <Folder aria-hidden className="size-3.5 shrink-0 text-velmora-accent" />
              )}
            </>
          ) : (
            <>
              <span aria-hidden className="w-3 shrink-0" />
              <File aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />
            </>
          )}
          <span className="min-w-0 flex-1 truncate">{entry.name}</span>
          {!entry.is_dir && entry.size > 0 && (
            <span className="shrink-0 text-[10px] text-muted-foreground">{formatBytes(entry.size)}</span>
          )}
        </button>
        {isOpen && entry.children && entry.children.length > 0 && (
          <ul>
            <ExplorerTree entries={entry.children} folder={entry.path} depth={depth + 1} {...tree} />
          </ul>
        )}
      </li>
    );
  });
}
