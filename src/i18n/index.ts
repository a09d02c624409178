// The interface's 16 languages: the choice is kept in the shell's settings file
// "velmora.global.dat"; a dictionary is English overlaid with the language's own texts.
import { useSyncExternalStore } from "react";
import { locale as osLocale } from "../lib/native/os";
import { load } from "../lib/native/store";
import { ar } from "./ar";
import { br } from "./br";
import { bs } from "./bs";
import { da } from "./da";
import { de } from "./de";
import { en, type TranslationKey } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import { no } from "./no";
import { pl } from "./pl";
import { ru } from "./ru";
import { swb } from "./swb";
import { zh } from "./zh";
import { zht } from "./zht";

export type { TranslationKey };

export type Locale =
  | "en"
  | "zh"
  | "zht"
  | "ko"
  | "de"
  | "es"
  | "fr"
  | "da"
  | "ja"
  | "pl"
  | "ru"
  | "ar"
  | "no"
  | "br"
  | "bs"
  | "swb";

export interface LocaleEntry {
  value: Locale;
  label: string;
  native: string;
}

export const locales: readonly LocaleEntry[] = [
  { value: "en", label: "English", native: "English" },
  { value: "zh", label: "Chinese Simplified", native: "简体中文" },
  { value: "zht", label: "Chinese Traditional", native: "繁體中文" },
  { value: "ko", label: "Korean", native: "한국어" },
  { value: "de", label: "German", native: "Deutsch" },
  { value: "es", label: "Spanish", native: "Español" },
  { value: "fr", label: "French", native: "Français" },
  { value: "da", label: "Danish", native: "Dansk" },
  { value: "ja", label: "Japanese", native: "日本語" },
  { value: "pl", label: "Polish", native: "Polski" },
  { value: "ru", label: "Russian", native: "Русский" },
  { value: "bs", label: "Bosnian", native: "Bosanski" },
  { value: "ar", label: "Arabic", native: "العربية" },
  { value: "no", label: "Norwegian", native: "Norsk" },
  { value: "br", label: "Portuguese (Brazil)", native: "Português (Brasil)" },
  { value: "swb", label: "Swabian", native: "Schwäbisch" },
];

const own: Record<Locale, Partial<Record<TranslationKey, string>>> = {
  en,
  zh,
  zht,
  ko,
  de,
  es,
  fr,
  da,
  ja,
  pl,
  ru,
  ar,
  no,
  br,
  bs,
  swb,
};

export const LANGUAGE_FILE = "velmora.global.dat";
const LANGUAGE_KEY = "language";

let current: Locale = "en";
let dictionary: Record<TranslationKey, string> = { ...en };
let initialised: Promise<Locale> | null = null;
const listeners = new Set<() => void>();

export function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && Object.hasOwn(own, value);
}

/** The language of a BCP 47 tag, compared in lower case by its beginning; English otherwise. */
export function detectLocale(tag: string): Locale {
  const lower = tag.toLowerCase();
  if (lower.startsWith("zh")) return /hant|tw|hk/.test(lower) ? "zht" : "zh";
  if (lower.startsWith("nb") || lower.startsWith("nn") || lower.startsWith("no")) return "no";
  if (lower.startsWith("pt")) return "br";
  if (lower.startsWith("swb")) return "swb";
  const direct: Locale[] = ["en", "ko", "de", "es", "fr", "da", "ja", "pl", "ru", "ar", "bs"];
  return direct.find((code) => lower.startsWith(code)) ?? "en";
}

function switchTo(code: Locale): void {
  current = code;
  dictionary = { ...en, ...own[code] };
  for (const listener of listeners) listener();
}

/** A stored choice: a code, an object with `locale`, or either as JSON text. */
function storedLocale(value: unknown): Locale | undefined {
  let parsed = value;
  if (typeof value === "string") {
    try {
      parsed = JSON.parse(value);
    } catch {
      parsed = value;
    }
  }
  if (isLocale(parsed)) return parsed;
  if (typeof parsed === "object" && parsed !== null && isLocale((parsed as { locale?: unknown }).locale)) {
    return (parsed as { locale: Locale }).locale;
  }
  return undefined;
}

async function choose(): Promise<Locale> {
  try {
    const store = await load(LANGUAGE_FILE);
    const stored = storedLocale(await store.get(LANGUAGE_KEY));
    if (stored) {
      switchTo(stored);
      return current;
    }
  } catch {
    // No settings file to be had: ask the system next.
  }
  try {
    // Refused by the shell's permissions here, so the interface stays English until chosen.
    const tag = await osLocale();
    if (tag) switchTo(detectLocale(tag));
  } catch {
    // Stay on the current language.
  }
  return current;
}

/** Chooses the language once per page; later calls give the first call's result. */
export function initI18n(): Promise<Locale> {
  initialised ??= choose();
  return initialised;
}

const PLACEHOLDER = /\{\{(\w+)\}\}/g;

export function t(key: TranslationKey, params?: Record<string, string | number>): string {
  const text = dictionary[key] ?? key;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

export const getLocale = (): Locale => current;

export function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Switches at once, then stores the choice; fails after the switch when the file cannot be written. */
export async function setLocale(code: Locale): Promise<void> {
  switchTo(code);
  const store = await load(LANGUAGE_FILE);
  await store.set(LANGUAGE_KEY, { locale: code });
  await store.save();
}

/** {t, locale}; the component is drawn again after each change of language. */
export function useTranslation(): { t: typeof t; locale: Locale } {
  const locale = useSyncExternalStore(subscribe, getLocale, getLocale);
  return { t, locale };
}
