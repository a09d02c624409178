// The rows of a folder tree, shared by the code panel and the file explorer: folders open on
// click, with their listed children one level deeper; a file's row shows its size. Only the
// rows in view of the scroller around the list are rendered.
import { ChevronDown, ChevronRight, Folder, FolderOpen } from "lucide-react";
import { useMemo, type MouseEvent, type ReactNode } from "react";
import { cn, formatBytes } from "../../lib/utils";
import { useRowWindow } from "../ui/useRowWindow";
import { shownRows, type FileInfo } from "./tree";

/** Every row's height: the button's h-5. */
const ROW_PX = 20;

export interface TreeRowsProps {
  /** The list's accessible name. */
  label: string;
  entries: FileInfo[];
  /** The folder these entries were listed under. */
  folder: string;
  /** Pixels of indentation per level, beyond the first 8. */
  indent: number;
  open: ReadonlySet<string>;
  /** The path of the file whose row is highlighted. */
  active: string | null;
  /** The classes that highlight it. */
  activeClass: string;
  className?: string;
  fileIcon(entry: FileInfo): ReactNode;
  onClick(entry: FileInfo): void;
  onMenu?(event: MouseEvent, entry: FileInfo, folder: string): void;
}

export function TreeRows({ label, entries, folder, open, className, ...tree }: TreeRowsProps) {
  const { onMenu } = tree;
  const rows = useMemo(() => shownRows(entries, folder, open), [entries, folder, open]);
  const { list, start, end, before, after } = useRowWindow(rows.length, ROW_PX);
  return (
    <ul
      ref={list}
      aria-label={label}
      className={className}
      style={{ paddingTop: before, paddingBottom: after }}
    >
      {rows.slice(start, end).map(({ entry, folder: parent, depth }) => {
        const isOpen = entry.is_dir && open.has(entry.path);
        return (
          <li key={entry.path}>
            <button
              type="button"
              onClick={() => tree.onClick(entry)}
              onContextMenu={onMenu ? (event) => onMenu(event, entry, parent) : undefined}
              style={{ paddingLeft: 8 + tree.indent * depth }}
              aria-expanded={entry.is_dir ? isOpen : undefined}
              className={cn(
                "flex h-5 w-full items-center gap-1 pr-2 text-left text-xs hover:bg-muted",
                !entry.is_dir && entry.path === tree.active && tree.activeClass,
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
                  {tree.fileIcon(entry)}
                </>
              )}
              <span className="min-w-0 flex-1 truncate">{entry.name}</span>
              {!entry.is_dir && entry.size > 0 && (
                <span className="shrink-0 text-[10px] text-muted-foreground">{formatBytes(entry.size)}</span>
              )}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
