// The git mode's changes: a group per kind of change, each under a heading with its count, the
// rows of the groups that can be staged staging by click. Only the rows in view are rendered.
import { Minus, Plus, TriangleAlert } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import type { GitStatus } from "../../lib/code";
import { cn } from "../../lib/utils";
import { useRowWindow } from "../ui/useRowWindow";

/** A path row's height (h-5), a heading's, and the space above every heading but the first. */
const PATH_PX = 20;
const HEADING_PX = 24;
const GAP_PX = 8;

interface Group {
  title: string;
  paths: string[];
  tone: string;
  icon: ReactNode;
  /** The row's title when a click stages it; rows of a group without one are not clickable. */
  stageTitle?: string;
}

type Row = { heading: Group; gap: boolean } | { group: Group; path: string };

function groupsOf(status: GitStatus): Group[] {
  return [
    {
      title: "Staged",
      paths: status.staged,
      tone: "text-green-500",
      icon: <Plus aria-hidden className="size-3 shrink-0 text-green-500" />,
    },
    {
      title: "Conflicted",
      paths: status.conflicted,
      tone: "text-red-500",
      icon: <TriangleAlert aria-hidden className="size-3 shrink-0 text-red-500" />,
      stageTitle: "Click to stage and mark resolved",
    },
    {
      title: "Modified",
      paths: status.unstaged,
      tone: "text-orange-500",
      icon: <Minus aria-hidden className="size-3 shrink-0 text-orange-500" />,
      stageTitle: "Click to stage",
    },
    {
      title: "Untracked",
      paths: status.untracked,
      tone: "text-muted-foreground",
      icon: <Plus aria-hidden className="size-3 shrink-0 text-muted-foreground opacity-50" />,
      stageTitle: "Click to stage",
    },
  ].filter((group) => group.paths.length > 0);
}

function rowsOf(status: GitStatus): { rows: Row[]; heights: number[] } {
  const rows: Row[] = [];
  const heights: number[] = [];
  for (const group of groupsOf(status)) {
    const gap = rows.length > 0;
    rows.push({ heading: group, gap });
    heights.push(HEADING_PX + (gap ? GAP_PX : 0));
    for (const path of group.paths) {
      rows.push({ group, path });
      heights.push(PATH_PX);
    }
  }
  return { rows, heights };
}

export function ChangeList({ status, onStage }: { status: GitStatus; onStage(path: string): void }) {
  const { rows, heights } = useMemo(() => rowsOf(status), [status]);
  const { list, start, end, before, after } = useRowWindow(rows.length, heights);
  return (
    <ul ref={list} aria-label="Changes" style={{ paddingTop: before, paddingBottom: after }}>
      {rows.slice(start, end).map((row) => {
        if ("heading" in row) {
          const { heading, gap } = row;
          return (
            <li key={heading.title} className={cn(gap && "pt-2")}>
              <h3
                className={cn(
                  "flex h-6 items-center px-2 text-[10px] font-semibold tracking-wider uppercase",
                  heading.tone,
                )}
              >
                {heading.title} ({heading.paths.length})
              </h3>
            </li>
          );
        }
        const { group, path } = row;
        const content = (
          <>
            {group.icon}
            <span className="truncate">{path}</span>
          </>
        );
        return (
          <li key={`${group.title}:${path}`}>
            {group.stageTitle ? (
              <button
                type="button"
                title={group.stageTitle}
                onClick={() => onStage(path)}
                className="flex h-5 w-full items-center gap-1.5 px-2 text-left font-mono text-[11px] hover:bg-muted"
              >
                {content}
              </button>
            ) : (
              <div className="flex h-5 items-center gap-1.5 px-2 font-mono text-[11px]">{content}</div>
            )}
          </li>
        );
      })}
    </ul>
  );
}
