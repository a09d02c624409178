// Themes, font size and message density: stored in local storage, applied on the root element.
import { useSyncExternalStore } from "react";
import { readText, writeText } from "./store/storage";

export type Theme = "editorial-calm" | "sepia" | "atelier-noir" | "terminal-field";
export type Tone = "light" | "dark";
export type Density = "compact" | "comfortable" | "spacious";

export interface ThemeCard {
  id: Theme;
  name: string;
  note: string;
  tone: Tone;
  face: string;
  sample: string;
  /** Background, ink and accent. */
  swatches: readonly [string, string, string];
}

export const themes: readonly ThemeCard[] = [
  {
    id: "editorial-calm",
    name: "Editorial Calm",
    note: "Warm, quiet, paper-first",
    tone: "light",
    face: "Serif + sans",
    sample: "Calm software for serious work.",
    swatches: ["oklch(0.975 0.012 82)", "oklch(0.22 0.02 145)", "oklch(0.62 0.14 145)"],
  },
  {
    id: "sepia",
    name: "Sepia",
    note: "Printroom paper and tobacco ink",
    tone: "light",
    face: "Newsprint",
    sample: "Notes worth keeping stay visible.",
    swatches: ["oklch(0.94 0.02 70)", "oklch(0.3 0.03 45)", "oklch(0.53 0.11 28)"],
  },
  {
    id: "atelier-noir",
    name: "Atelier Noir",
    note: "Quiet luxury, after-hours focus",
    tone: "dark",
    face: "Gallery dark",
    sample: "Intentional tools for deliberate sessions.",
    swatches: ["oklch(0.16 0.005 30)", "oklch(0.96 0.008 80)", "oklch(0.66 0.18 38)"],
  },
  {
    id: "terminal-field",
    name: "Terminal Field",
    note: "Mono-native, warm shell discipline",
    tone: "dark",
    face: "Mono everywhere",
    sample: "$ build something useful",
    swatches: ["oklch(0.16 0.012 145)", "oklch(0.92 0.02 95)", "oklch(0.58 0.16 35)"],
  },
];

export const DEFAULT_THEME: Theme = "editorial-calm";
export const DEFAULT_SIZE = 16;
export const MIN_SIZE = 12;
export const MAX_SIZE = 20;
export const DEFAULT_DENSITY: Density = "comfortable";
export const THEME_EVENT = "velmora.theme.changed";

const KEYS = { theme: "velmora.theme", size: "velmora.fontSize", density: "velmora.density" } as const;
const DENSITIES: readonly Density[] = ["compact", "comfortable", "spacious"];

export function getTheme(id: Theme): ThemeCard {
  return themes.find((card) => card.id === id) ?? themes[0];
}

/** The theme for a stored text; the old tone words and anything unknown give the default. */
export function pickTheme(value: string | null | undefined): Theme {
  return themes.find((card) => card.id === value)?.id ?? DEFAULT_THEME;
}

/** A size made a whole number of pixels from 12 to 20; anything that is not a number gives 16. */
export function clampSize(value: unknown): number {
  const number =
    typeof value === "number" ? value : typeof value === "string" && value.trim() ? Number(value) : NaN;
  if (!Number.isFinite(number)) return DEFAULT_SIZE;
  return Math.min(MAX_SIZE, Math.max(MIN_SIZE, Math.round(number)));
}

export function pickDensity(value: string | null | undefined): Density {
  return DENSITIES.find((density) => density === value) ?? DEFAULT_DENSITY;
}

export const readTheme = () => pickTheme(readText(KEYS.theme));
export const readSize = () => clampSize(readText(KEYS.size));
export const readDensity = () => pickDensity(readText(KEYS.density));

export function applyTheme(id: Theme): void {
  const { tone } = getTheme(id);
  const root = document.documentElement;
  root.dataset.theme = id;
  root.dataset.mode = tone;
  root.classList.toggle("dark", tone === "dark");
  root.style.colorScheme = tone;
  window.dispatchEvent(new CustomEvent(THEME_EVENT, { detail: id }));
}

export function applySize(px: number): void {
  const size = `${clampSize(px)}px`;
  const root = document.documentElement;
  root.style.setProperty("--velmora-font-size", size);
  root.style.fontSize = size;
}

export function applyDensity(value: Density): void {
  document.documentElement.dataset.density = pickDensity(value);
}

export function saveTheme(id: Theme): void {
  writeText(KEYS.theme, id);
  applyTheme(id);
}

export function saveSize(px: number): void {
  const size = clampSize(px);
  writeText(KEYS.size, String(size));
  applySize(size);
}

export function saveDensity(value: Density): void {
  writeText(KEYS.density, value);
  applyDensity(value);
}

/** Applies the stored theme, size and density; called once when the application starts. */
export function applyAppearance(): void {
  applyTheme(readTheme());
  applySize(readSize());
  applyDensity(readDensity());
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener(THEME_EVENT, onChange);
  return () => window.removeEventListener(THEME_EVENT, onChange);
}

/** The stored theme, drawn again after every application of a theme. */
export function useTheme(): Theme {
  return useSyncExternalStore(subscribe, readTheme, () => DEFAULT_THEME);
}
