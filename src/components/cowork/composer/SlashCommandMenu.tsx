import { Eye, Hammer, SquareTerminal, Zap, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { matchCommands, type SlashAction, type SlashCommand } from "../../../lib/commands";
import { cn } from "../../../lib/utils";

const ICONS: Partial<Record<SlashAction, [LucideIcon, string]>> = {
  "mode-plan": [Eye, "text-blue-500"],
  "mode-build": [Hammer, "text-orange-500"],
  "mode-auto": [Zap, "text-purple-500"],
};

interface Props {
  commands: readonly SlashCommand[];
  /** The whole input text. */
  filter: string;
  onSelect(command: SlashCommand): void;
  onClose(): void;
  /** The menu takes keys only while the focus is inside this element (the composer). */
  scope?: RefObject<HTMLElement | null>;
}

/** The slash commands matching the input, with a highlight moved by the arrow keys. */
export function SlashCommandMenu({ commands, filter, onSelect, onClose, scope }: Props) {
  const matches = useMemo(() => matchCommands(commands, filter), [commands, filter]);
  // The highlight returns to the first match whenever the input changes.
  const [highlight, setHighlight] = useState({ filter, index: 0 });
  const index = highlight.filter === filter ? Math.min(highlight.index, Math.max(matches.length - 1, 0)) : 0;
  const entries = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.keyCode === 229) return;
      if (scope && !scope.current?.contains(document.activeElement)) return;
      const move = (to: number) => setHighlight({ filter, index: to });
      switch (event.key) {
        case "ArrowDown":
          move(Math.min(index + 1, Math.max(matches.length - 1, 0)));
          break;
        case "ArrowUp":
          move(Math.max(index - 1, 0));
          break;
        case "Enter":
          if (matches.length === 0) return;
          onSelect(matches[index]);
          break;
        case "Escape":
          onClose();
          break;
        default:
          return;
      }
      // The key does nothing else: no line break, no send.
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [filter, index, matches, onSelect, onClose, scope]);

  useEffect(() => {
    entries.current[index]?.scrollIntoView?.({ block: "nearest" });
  }, [index]);

  if (matches.length === 0) return null;
  return (
    <div
      role="listbox"
      aria-label="Slash commands"
      data-component="slash-menu"
      className="absolute right-0 bottom-full left-0 z-20 mb-1 max-h-64 overflow-y-auto rounded-[var(--radius)] border border-border bg-popover p-1 text-popover-foreground shadow-lg"
    >
      {matches.map((command, at) => {
        const [Icon, tone] = ICONS[command.action] ?? [SquareTerminal, "text-muted-foreground"];
        return (
          <button
            key={command.id}
            ref={(element) => {
              entries.current[at] = element;
            }}
            type="button"
            role="option"
            aria-selected={at === index}
            tabIndex={-1}
            onMouseEnter={() => setHighlight({ filter, index: at })}
            // Keeps the focus in the input.
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => onSelect(command)}
            className={cn(
              "flex w-full items-start gap-2 rounded-md px-2 py-1.5 text-left",
              at === index && "bg-muted",
            )}
          >
            <Icon aria-hidden className={cn("mt-0.5 size-4 shrink-0", tone)} />
            <span className="min-w-0">
              <span className="block font-mono text-sm">{command.command}</span>
              <span className="block truncate text-xs text-muted-foreground">{command.description}</span>
            </span>
          </button>
        );
      })}
    </div>
  );
}
