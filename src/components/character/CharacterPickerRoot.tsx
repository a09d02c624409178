import { useEffect, useState } from "react";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { CharacterPicker } from "./CharacterPicker";

/** Mounted once for the whole run: "character.open" opens the picker. */
export function CharacterPickerRoot() {
  const [open, setOpen] = useState(false);
  useEffect(() => onWindowEvent(WINDOW_EVENTS.characterOpen, () => setOpen(true)), []);
  return <CharacterPicker open={open} onOpenChange={setOpen} />;
}
