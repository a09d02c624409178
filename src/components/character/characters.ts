// The ids of the six AI characters and the locally stored choice.
import { readText } from "../../lib/store/storage";

export const CHARACTER_IDS = [
  "standard",
  "neutral",
  "humorous",
  "professional",
  "sagewren",
  "schwaebisch",
] as const;

export type CharacterID = (typeof CHARACTER_IDS)[number];

export const DEFAULT_CHARACTER: CharacterID = "standard";
export const CHARACTER_KEY = "velmora.character.id";

export function isValidCharacterID(id: unknown): id is CharacterID {
  return typeof id === "string" && (CHARACTER_IDS as readonly string[]).includes(id);
}

/** The stored id when it is one of the six, else "standard". */
export function getStoredCharacterID(): CharacterID {
  const stored = readText(CHARACTER_KEY);
  return isValidCharacterID(stored) ? stored : DEFAULT_CHARACTER;
}
