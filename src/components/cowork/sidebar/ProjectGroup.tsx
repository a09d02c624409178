import { ChevronDown, ChevronRight, Folder, X } from "lucide-react";
import { cn } from "../../../lib/utils";
import { IconButton } from "../../ui/IconButton";
import type { SidebarGroup } from "./groups";
import { SessionRow } from "./SessionRow";

interface Props {
  group: SidebarGroup;
  open: boolean;
  highlighted: boolean;
  shown: number;
  activeSession: string | null;
  onToggle(): void;
  onSelect(): void;
  onSelectSession(id: string): void;
  onRemove(): void;
  onMore(): void;
}

/** A project row (or "Ohne Projekt") and, while open, its first `shown` sessions. */
export function ProjectGroup({
  group,
  open,
  highlighted,
  shown,
  activeSession,
  onToggle,
  onSelect,
  onSelectSession,
  onRemove,
  onMore,
}: Props) {
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <section aria-label={group.name} data-group={group.key}>
      <div
        className={cn(
          "group/project flex items-center gap-1 rounded-md px-1 py-1 text-xs",
          highlighted ? "bg-velmora-accent/15 text-foreground" : "hover:bg-accent/50",
        )}
      >
        <button
          type="button"
          aria-label={open ? "Zuklappen" : "Aufklappen"}
          onClick={onToggle}
          className="rounded p-0.5 text-muted-foreground hover:text-foreground"
        >
          <Chevron aria-hidden className="size-3.5" />
        </button>
        <button
          type="button"
          onClick={onSelect}
          className="flex min-w-0 flex-1 items-center gap-1.5 text-left font-medium"
        >
          <Folder aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />
          <span className="truncate">{group.name}</span>
        </button>
        {group.sessions.length > 0 && (
          <span className="shrink-0 text-[10px] text-muted-foreground">{group.sessions.length}</span>
        )}
        {group.removable && (
          <IconButton
            label="Projekt entfernen"
            onClick={onRemove}
            className="rounded p-0.5 text-muted-foreground opacity-0 group-hover/project:opacity-100 hover:text-foreground focus-visible:opacity-100"
          >
            <X aria-hidden className="size-3" />
          </IconButton>
        )}
      </div>
      {open && (
        <div role="list" className="mt-0.5 flex flex-col gap-0.5">
          {group.sessions.length === 0 ? (
            <p className="py-1 pl-7 text-[11px] text-muted-foreground">Noch keine Chats</p>
          ) : (
            group.sessions
              .slice(0, shown)
              .map((session) => (
                <SessionRow
                  key={session.id}
                  session={session}
                  active={session.id === activeSession}
                  onSelect={() => onSelectSession(session.id)}
                />
              ))
          )}
          {group.sessions.length > shown && (
            <button
              type="button"
              onClick={onMore}
              className="self-start py-0.5 pl-7 text-[11px] text-velmora-accent hover:underline"
            >
              Mehr anzeigen
            </button>
          )}
        </div>
      )}
    </section>
  );
}
