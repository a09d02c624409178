// The strip of open files above the editor; it holds no state of its own.
import { X } from "lucide-react";
import { cn } from "../../lib/utils";
import { FileKindIcon } from "./FileKindIcon";
import { extensionOfPath } from "./languages";
import { fileName } from "./names";

interface Props {
  files: string[];
  activeFile: string;
  onSelect(path: string): void;
  onClose(path: string): void;
}

export function FileTabs({ files, activeFile, onSelect, onClose }: Props) {
  return (
    <div
      role="tablist"
      aria-label="Open files"
      className="flex shrink-0 overflow-x-auto border-b border-border bg-muted/40"
    >
      {files.map((path) => {
        const name = fileName(path);
        const active = path === activeFile;
        return (
          <div
            key={path}
            role="tab"
            aria-selected={active}
            title={path}
            tabIndex={0}
            onClick={() => onSelect(path)}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") onSelect(path);
            }}
            className={cn(
              "group flex max-w-40 shrink-0 cursor-pointer items-center gap-1.5 border-r border-border px-2 py-1 text-[11px]",
              active ? "bg-background text-foreground" : "text-muted-foreground hover:text-foreground",
            )}
          >
            <FileKindIcon extension={extensionOfPath(path)} inTabs />
            <span className="truncate font-mono">{name}</span>
            <button
              type="button"
              aria-label={`Close ${name}`}
              onClick={(event) => {
                event.stopPropagation();
                onClose(path);
              }}
              className="invisible rounded p-0.5 group-hover:visible hover:bg-muted"
            >
              <X aria-hidden className="size-3" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
