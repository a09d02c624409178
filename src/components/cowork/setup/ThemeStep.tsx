import { themes, type Theme } from "../../../lib/theme";
import { cn } from "../../../lib/utils";
import { BrandMark } from "../../brand/BrandMark";
import { CHARACTERS, type CharacterID } from "../../character/characters";
import { chosenClass, Eyebrow } from "./parts";

interface Props {
  theme: Theme;
  character: CharacterID;
  onTheme(theme: Theme): void;
  onCharacter(character: CharacterID): void;
}

export function ThemeStep({ theme, character, onTheme, onCharacter }: Props) {
  return (
    <div className="flex flex-col gap-4">
      <Eyebrow>Theme & Charakter</Eyebrow>
      <div className="grid grid-cols-2 gap-2">
        {themes.map((card) => (
          <button
            key={card.id}
            type="button"
            aria-pressed={card.id === theme}
            onClick={() => onTheme(card.id)}
            className={cn(
              "flex flex-col gap-1 rounded-xl border p-3 text-left",
              card.id === theme ? chosenClass : "border-border hover:bg-accent/40",
            )}
          >
            <span className="flex items-center justify-between">
              <BrandMark size="xs" static />
              <span className="text-[10px] tracking-wide text-muted-foreground uppercase">{card.tone}</span>
            </span>
            <span className="text-sm font-medium">{card.name}</span>
            <span className="text-xs text-muted-foreground">{card.note}</span>
          </button>
        ))}
      </div>
      <div className="grid grid-cols-3 gap-2">
        {CHARACTERS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            aria-pressed={entry.id === character}
            onClick={() => onCharacter(entry.id)}
            className={cn(
              "flex flex-col gap-0.5 rounded-xl border p-3 text-left",
              entry.id === character ? chosenClass : "border-border hover:bg-accent/40",
            )}
          >
            <span className="text-sm font-medium">{entry.name}</span>
            <span className="text-xs text-muted-foreground">{entry.description}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
