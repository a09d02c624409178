// The six AI characters and the locally stored choice. The interface stores and sends only the
// id; the sidecar applies the character's instructions.
import { readText, writeText } from "../../lib/store/storage";

export const CHARACTER_IDS = [
  "standard",
  "neutral",
  "humorous",
  "professional",
  "sagewren",
  "schwaebisch",
] as const;

export type CharacterID = (typeof CHARACTER_IDS)[number];

export type AccentColor = "sky" | "slate" | "amber" | "indigo" | "violet" | "emerald";

export interface Character {
  id: CharacterID;
  name: string;
  /** Three letters for compact badges. */
  label: string;
  description: string;
  systemPrompt: string;
  accent: AccentColor;
}

const SWABIAN_WORDS: readonly [string, string][] = [
  ["Ich habe", "I han"],
  ["nicht", "net"],
  ["etwas", "ebbes"],
  ["arbeiten", "schaffe"],
  ["schauen", "gugge"],
  ["reden", "schwätze"],
  ["gut", "guad"],
  ["machen", "macha"],
];

/** In table order; the first is the default. */
export const CHARACTERS: readonly Character[] = [
  {
    id: "standard",
    name: "Standard",
    label: "Std",
    description: "Precise, structured, proactive",
    systemPrompt:
      "You are precise, structured and proactive. Explain BRIEFLY what you plan to do before acting, and show results clearly formatted.",
    accent: "sky",
  },
  {
    id: "neutral",
    name: "Neutral",
    label: "Neu",
    description: "Factual, informative, no opinions",
    systemPrompt:
      "You are factual and informative. No personal opinion, no judgment — pure facts and clear answers. Avoid filler words and phrases.",
    accent: "slate",
  },
  {
    id: "humorous",
    name: "Humorous",
    label: "Fun",
    description: "Casual, witty, sprinkles in jokes",
    systemPrompt:
      "You are casual and humorous, occasionally throwing in jokes or wordplay. You stay technically correct and helpful. A smile never hurts.",
    accent: "amber",
  },
  {
    id: "professional",
    name: "Professional",
    label: "Pro",
    description: "Formal, business-level language",
    systemPrompt:
      "You communicate formally and professionally. Use elevated language, avoid slang. Ideal for reports, documentation and client communication.",
    accent: "indigo",
  },
  {
    id: "sagewren",
    name: "Sagewren",
    label: "Sgw",
    description: "Learns and mirrors user's style",
    systemPrompt:
      "You adapt your communication style to the user. Learn from conversations how the user writes — tonality, detail level, formality — and mirror it back. Actively use the Lorekeep knowledge memory to recognize preferences.",
    accent: "violet",
  },
  {
    id: "schwaebisch",
    name: "Schwäbisch",
    label: "Swb",
    description: "Full Swabian dialect responses",
    systemPrompt:
      "Du schwätzsch Schwäbisch! Antworte immer auf Schwäbisch — mit echten schwäbischen Ausdrücken, Redewendungen und Grammatik. " +
      SWABIAN_WORDS.map(([standard, swabian]) => `"${standard}" → "${swabian}"`).join(", ") +
      ". Bleib dabei fachlich korrekt und hilfreich. Wenn technische Begriffe keinen schwäbischen Ausdruck haben, nutze sie auf Deutsch/Englisch. Am End vom Tag: Hauptsach, s'funktioniert!",
    accent: "emerald",
  },
];

/** The darker and the lighter shade of each accent. */
export const ACCENT_SHADES: Record<AccentColor, { dark: string; light: string }> = {
  sky: { dark: "#0ea5e9", light: "#38bdf8" },
  slate: { dark: "#64748b", light: "#94a3b8" },
  amber: { dark: "#f59e0b", light: "#fbbf24" },
  indigo: { dark: "#6366f1", light: "#818cf8" },
  violet: { dark: "#8b5cf6", light: "#a78bfa" },
  emerald: { dark: "#10b981", light: "#34d399" },
};

export const DEFAULT_CHARACTER: CharacterID = "standard";
export const CHARACTER_KEY = "velmora.character.id";

export function isValidCharacterID(id: unknown): id is CharacterID {
  return typeof id === "string" && (CHARACTER_IDS as readonly string[]).includes(id);
}

/** The character of an id, the first ("Standard") for anything else. */
export function characterFor(id: unknown): Character {
  return CHARACTERS.find((character) => character.id === id) ?? CHARACTERS[0];
}

/** The stored id when it is one of the six, else "standard". */
export function getStoredCharacterID(): CharacterID {
  const stored = readText(CHARACTER_KEY);
  return isValidCharacterID(stored) ? stored : DEFAULT_CHARACTER;
}

/** Stores the id; a failing write is ignored. */
export function storeCharacterID(id: CharacterID): void {
  writeText(CHARACTER_KEY, id);
}
