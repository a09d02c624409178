import { Check } from "lucide-react";
import { cn } from "../../lib/utils";
import { ACCENT_SHADES, type Character, type CharacterID } from "./characters";

interface Props {
  character: Character;
  active: boolean;
  onSelect(id: CharacterID): void;
}

/** One character as a pressable card: badge, name and description. */
export function CharacterCard({ character, active, onSelect }: Props) {
  const shades = ACCENT_SHADES[character.accent];
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={() => onSelect(character.id)}
      className={cn(
        "relative flex flex-col items-start gap-1.5 rounded-xl border p-3 text-left transition-colors",
        "hover:bg-velmora-accent/40 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none",
        active ? "border-transparent bg-velmora-accent/30" : "border-border/60 bg-muted/10",
      )}
      // The ring of a chosen card: the accent's darker shade at 60%.
      style={active ? { boxShadow: `0 0 0 2px ${shades.dark}99` } : undefined}
    >
      <span
        className="rounded px-1.5 py-0.5 text-[10px] font-bold tracking-wide uppercase"
        style={{ color: shades.light, background: `${shades.dark}26` }}
      >
        {character.label}
      </span>
      <span className="text-sm font-semibold">{character.name}</span>
      <span className="text-xs text-muted-foreground">{character.description}</span>
      {active && (
        <span
          aria-hidden
          className="absolute top-2 right-2 flex size-4 items-center justify-center rounded-full bg-velmora-accent text-velmora-accent-foreground"
        >
          <Check className="size-3" />
        </span>
      )}
    </button>
  );
}
