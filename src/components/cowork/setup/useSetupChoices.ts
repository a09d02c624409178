import { useEffect, useRef, useState } from "react";
import { gateway } from "../../../lib/gateway";
import { readTheme, type Theme } from "../../../lib/theme";
import { isValidCharacterID, type CharacterID } from "../../character/characters";
import type { TelegramChoice } from "./TelegramStep";

/** What the wizard writes when it finishes. */
export interface SetupChoices extends TelegramChoice {
  projectPath: string;
  theme: Theme;
  character: CharacterID;
}

/**
 * The choices made in the wizard's steps. Each time the wizard opens, the configured character is
 * looked up and preselected, unless the user has picked one first.
 */
export function useSetupChoices(visible: boolean) {
  const [choices, setChoices] = useState<SetupChoices>(() => ({
    projectPath: "",
    theme: readTheme(),
    character: "standard",
    telegram: false,
    token: "",
    chatId: "",
  }));
  const characterPicked = useRef(false);

  const choose = (change: Partial<SetupChoices>) => setChoices((held) => ({ ...held, ...change }));

  const chooseCharacter = (character: CharacterID) => {
    characterPicked.current = true;
    choose({ character });
  };

  useEffect(() => {
    if (!visible) return;
    let gone = false;
    characterPicked.current = false;
    gateway.config.get().then(
      (config) => {
        if (!gone && !characterPicked.current && isValidCharacterID(config.character)) {
          const character = config.character;
          setChoices((held) => ({ ...held, character }));
        }
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [visible]);

  return { choices, choose, chooseCharacter };
}
