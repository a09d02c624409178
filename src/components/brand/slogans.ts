import type { Theme } from "../../lib/theme";

export interface Slogan {
  text: string;
  /** The themes it belongs to; empty means every theme. */
  themes: readonly Theme[];
}

export const slogans: readonly Slogan[] = [
  { text: "Calm software for noisy systems.", themes: ["editorial-calm", "sepia"] },
  { text: "A command room with editorial manners.", themes: ["editorial-calm", "atelier-noir"] },
  { text: "$ build something useful", themes: ["terminal-field"] },
  { text: "Logs, sessions, and state without the theater.", themes: ["terminal-field", "atelier-noir"] },
  { text: "Quiet tools for work that still needs taste.", themes: [] },
  { text: "Paper-minded clarity for machine-speed work.", themes: ["sepia", "editorial-calm"] },
];

/** The slogans of a theme (those that list it or list none); every slogan when that is none. */
export function pickSlogans(theme?: Theme | null): Slogan[] {
  if (!theme) return [...slogans];
  const picked = slogans.filter((slogan) => slogan.themes.length === 0 || slogan.themes.includes(theme));
  return picked.length ? picked : [...slogans];
}
