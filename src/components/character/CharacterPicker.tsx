import { X } from "lucide-react";
import { Dialog } from "radix-ui";
import { useEffect, useRef, useState } from "react";
import { gateway } from "../../lib/gateway";
import { sendWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import "./dialogMotion.css";
import { CharacterCard } from "./CharacterCard";
import {
  CHARACTERS,
  getStoredCharacterID,
  isValidCharacterID,
  storeCharacterID,
  type CharacterID,
} from "./characters";

interface Props {
  open: boolean;
  onOpenChange(open: boolean): void;
}

/** The cards and the saving line; made afresh at every opening, so it starts from the stored id. */
function PickerBody({ onOpenChange }: Pick<Props, "onOpenChange">) {
  const [active, setActive] = useState<CharacterID>(getStoredCharacterID);
  const [saving, setSaving] = useState(false);
  // Set once the user has chosen, so a late lookup does not undo the choice.
  const chosen = useRef(false);
  const busy = useRef(false);

  useEffect(() => {
    let gone = false;
    gateway.config.get().then(
      (config) => {
        if (gone || chosen.current || !isValidCharacterID(config.character)) return;
        storeCharacterID(config.character);
        setActive(config.character);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  const choose = async (id: CharacterID) => {
    // A second press while the first is on its way (a double click) stores nothing more.
    if (busy.current) return;
    busy.current = true;
    chosen.current = true;
    setSaving(true);
    storeCharacterID(id);
    setActive(id);
    try {
      await gateway.config.update({ character: id });
      sendWindowEvent(WINDOW_EVENTS.characterChanged, { id });
      onOpenChange(false);
    } catch {
      // The picker stays open with the new card marked; the status bar keeps its label.
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };

  return (
    <>
      <div className="grid grid-cols-2 gap-3 p-5">
        {CHARACTERS.map((character) => (
          <CharacterCard
            key={character.id}
            character={character}
            active={character.id === active}
            onSelect={(id) => void choose(id)}
          />
        ))}
      </div>
      {saving && <p className="px-5 pb-4 text-xs text-muted-foreground">Charakter wird synchronisiert…</p>}
    </>
  );
}

/** The dialog in which the user picks one of the six characters; the sidecar stores it. */
export function CharacterPicker({ open, onOpenChange }: Props) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="velmora-overlay fixed inset-0 z-[150] bg-black/60 backdrop-blur-sm" />
        <Dialog.Content
          aria-describedby={undefined}
          className="velmora-dialog fixed top-1/2 left-1/2 z-[150] w-[520px] max-w-[calc(100%-2rem)] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-border bg-popover text-popover-foreground shadow-2xl"
        >
          <div className="flex items-start justify-between gap-4 border-b border-border px-5 py-4">
            <div>
              <Dialog.Title className="text-base font-semibold">AI Character</Dialog.Title>
              <p className="mt-0.5 text-xs text-muted-foreground">
                Choose a personality style for your AI assistant.
              </p>
            </div>
            <Dialog.Close
              aria-label="Close character picker"
              className="rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-foreground"
            >
              <X aria-hidden className="size-4" />
            </Dialog.Close>
          </div>
          <PickerBody onOpenChange={onOpenChange} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
