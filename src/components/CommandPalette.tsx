import { Command } from "cmdk";
import { Search } from "lucide-react";
import { PALETTE_ENTRIES, paletteScore, type PaletteEntry } from "./paletteEntries";

interface Props {
  open: boolean;
  onClose(): void;
}

function Palette({ onClose }: { onClose(): void }) {
  const select = (entry: PaletteEntry) => {
    onClose();
    entry.run();
  };

  return (
    <div
      className="fixed inset-0 z-50 bg-black/30 backdrop-blur-[1px]"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label="Command palette"
        className="mx-auto mt-[20vh] w-[calc(100%-2rem)] max-w-[32rem] overflow-hidden rounded-[var(--radius)] border border-border bg-popover text-popover-foreground shadow-2xl"
      >
        <Command label="Command palette" filter={paletteScore} vimBindings={false}>
          <div className="flex items-center gap-2 border-b border-border px-3">
            <Search aria-hidden className="size-4 shrink-0 text-muted-foreground" />
            <Command.Input
              autoFocus
              placeholder="Type a command…"
              className="h-11 flex-1 bg-transparent text-sm outline-none placeholder:text-muted-foreground"
            />
            <kbd className="rounded border border-border px-1.5 text-[10px] text-muted-foreground">ESC</kbd>
          </div>
          <Command.List className="max-h-[18rem] overflow-y-auto p-1.5">
            <Command.Empty className="px-3 py-6 text-center text-xs text-muted-foreground">
              No commands found.
            </Command.Empty>
            {PALETTE_ENTRIES.map((entry) => (
              <Command.Item
                key={entry.id}
                value={entry.label}
                onSelect={() => select(entry)}
                className="flex cursor-default items-center gap-2.5 rounded-[calc(var(--radius)-4px)] px-2.5 py-2 text-sm data-[selected=true]:bg-velmora-accent/15"
              >
                <entry.icon aria-hidden className="size-4 shrink-0 text-muted-foreground" />
                <span className="flex-1">{entry.label}</span>
                <span className="text-[11px] text-muted-foreground">{entry.group}</span>
              </Command.Item>
            ))}
          </Command.List>
        </Command>
      </div>
    </div>
  );
}

/** The command palette; it keeps nothing but its query, which closing clears. */
export function CommandPalette({ open, onClose }: Props) {
  return open ? <Palette onClose={onClose} /> : null;
}
