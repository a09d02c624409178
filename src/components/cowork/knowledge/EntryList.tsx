// The remembered entries, newest first, rendered a page at a time as the panel is scrolled
// towards their end.
import { Trash2 } from "lucide-react";
import type { KnowledgeEntry } from "../../../lib/gateway";
import { IconButton } from "../../ui/IconButton";
import { useGrowingRows } from "../../ui/useGrowingRows";
import { entryLine } from "./knowledgeEntries";

/** Entries added per page: a few screens of rows. */
export const ENTRY_PAGE = 50;

interface Props {
  entries: KnowledgeEntry[];
  onForget(entry: KnowledgeEntry): void;
}

export function EntryList({ entries, onForget }: Props) {
  const { list, count } = useGrowingRows<HTMLUListElement>(entries.length, ENTRY_PAGE);
  return (
    <ul ref={list} className="flex flex-col divide-y divide-border" aria-label="Wissenseinträge">
      {entries.slice(0, count).map((entry) => (
        <li key={entry.id} className="flex items-start gap-2 py-2">
          <div className="min-w-0 flex-1">
            <p className="text-xs break-words">{entry.text}</p>
            <p className="mt-0.5 text-[11px] text-muted-foreground">{entryLine(entry)}</p>
          </div>
          <IconButton
            label="Vergessen"
            onClick={() => onForget(entry)}
            className="shrink-0 rounded p-1 text-muted-foreground hover:text-destructive"
          >
            <Trash2 aria-hidden className="size-3.5" />
          </IconButton>
        </li>
      ))}
    </ul>
  );
}
