import { GitFork, MessageSquare, MoreHorizontal, Pencil, Trash2 } from "lucide-react";
import { useRef, useState, type KeyboardEvent } from "react";
import { gateway, type Session } from "../../../lib/gateway";
import { pick, rel, stamp, title, useProjectStore, useSessionStore } from "../../../lib/store";
import { cn } from "../../../lib/utils";
import { useRowMenu } from "./useRowMenu";

interface Props {
  session: Session;
  active: boolean;
  onSelect(): void;
}

const storedTitle = (session: Session) => (typeof session.title === "string" ? session.title : "");

const menuItemClass = "flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-xs hover:bg-accent";

/** One session: select, rename inline, fork, and delete behind a confirmation strip. */
export function SessionRow({ session, active, onSelect }: Props) {
  const { open: menuOpen, setOpen: setMenuOpen, area: menuArea } = useRowMenu();
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  // Guards that hold between one event and the next render: a rename ends once (Enter and the
  // blur that follows it), and an action in flight is not started twice by a double click.
  const editing = useRef(false);
  const working = useRef(false);
  const directory = { directory: session.directory };

  const run = async (action: () => Promise<void>) => {
    if (working.current) return;
    working.current = true;
    setBusy(true);
    try {
      await action();
    } catch {
      // Failures change nothing in the stores and are not shown.
    } finally {
      working.current = false;
      setBusy(false);
    }
  };

  const startRename = () => {
    setMenuOpen(false);
    editing.current = true;
    setDraft(storedTitle(session));
    setRenaming(true);
  };

  const endRename = (save: boolean) => {
    if (!editing.current) return;
    editing.current = false;
    setRenaming(false);
    const next = draft.trim();
    if (!save || !next || next === storedTitle(session)) return;
    void run(async () => {
      useSessionStore
        .getState()
        .upsertSession(await gateway.session.update(session.id, { title: next }, directory));
    });
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") endRename(true);
    if (event.key === "Escape") endRename(false);
  };

  const fork = () => {
    setMenuOpen(false);
    void run(async () => {
      const forked = await gateway.session.fork(session.id, undefined, directory);
      useSessionStore.getState().addSession(forked);
      useSessionStore.getState().setActive(forked.id);
      const project = pick(forked, useProjectStore.getState().projects);
      if (project) useProjectStore.getState().setLast(project.path, forked.id);
    });
  };

  const remove = () =>
    void run(async () => {
      try {
        await gateway.session.remove(session.id, directory);
        useSessionStore.getState().removeSession(session.id);
      } finally {
        setConfirming(false);
      }
    });

  return (
    <div
      role="listitem"
      aria-label={title(session)}
      aria-current={active || undefined}
      onClick={() => {
        if (!renaming && !confirming) onSelect();
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenuOpen(true);
      }}
      className={cn(
        "group/row relative flex cursor-default items-center gap-2 rounded-md py-1.5 pr-1 pl-7 text-xs hover:bg-accent/60",
        active && "bg-accent/70",
      )}
    >
      <MessageSquare
        aria-hidden
        className={cn("size-3.5 shrink-0", active ? "text-velmora-accent" : "text-muted-foreground")}
      />
      {renaming ? (
        <input
          aria-label="Titel"
          autoFocus
          value={draft}
          onFocus={(event) => event.currentTarget.select()}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKey}
          onBlur={() => endRename(true)}
          onClick={(event) => event.stopPropagation()}
          className="min-w-0 flex-1 rounded border border-input bg-background px-1 py-0.5 text-xs"
        />
      ) : (
        // A narrow sidebar or a large font takes the time away before the title.
        <span className={cn("min-w-[3rem] flex-1 truncate", active && "font-medium")}>{title(session)}</span>
      )}
      <span className="min-w-0 truncate text-[10px] text-muted-foreground">{rel(stamp(session))}</span>
      <div ref={menuArea} className="relative shrink-0">
        <button
          type="button"
          aria-label="Session-Menü"
          aria-expanded={menuOpen}
          onClick={(event) => {
            event.stopPropagation();
            setMenuOpen(!menuOpen);
          }}
          className={cn(
            "rounded p-0.5 text-muted-foreground hover:text-foreground",
            menuOpen ? "opacity-100" : "opacity-0 group-hover/row:opacity-100 focus-visible:opacity-100",
          )}
        >
          <MoreHorizontal aria-hidden className="size-3.5" />
        </button>
        {menuOpen && (
          <div
            role="menu"
            onClick={(event) => event.stopPropagation()}
            className="absolute top-full right-0 z-30 mt-1 w-36 rounded-md border border-border bg-popover p-1 text-popover-foreground shadow-lg"
          >
            <button type="button" role="menuitem" onClick={startRename} className={menuItemClass}>
              <Pencil aria-hidden className="size-3.5" />
              Umbenennen
            </button>
            <button type="button" role="menuitem" onClick={fork} className={menuItemClass}>
              <GitFork aria-hidden className="size-3.5" />
              Fork
            </button>
            <div role="separator" className="my-1 h-px bg-border" />
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                setConfirming(true);
              }}
              className={cn(menuItemClass, "text-destructive")}
            >
              <Trash2 aria-hidden className="size-3.5" />
              Löschen
            </button>
          </div>
        )}
      </div>
      {confirming && (
        <div
          onClick={(event) => event.stopPropagation()}
          className="absolute inset-0 z-20 flex items-center justify-between gap-2 rounded-md bg-destructive/95 px-3 text-xs text-white"
        >
          <span>Session löschen?</span>
          <span className="flex gap-1">
            <button
              type="button"
              disabled={busy}
              onClick={remove}
              className="rounded bg-white/20 px-2 py-0.5 font-medium hover:bg-white/30 disabled:opacity-50"
            >
              Ja
            </button>
            <button
              type="button"
              onClick={() => setConfirming(false)}
              className="rounded px-2 py-0.5 hover:bg-white/20"
            >
              Nein
            </button>
          </span>
        </div>
      )}
    </div>
  );
}
