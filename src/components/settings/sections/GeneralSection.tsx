import { useState } from "react";
import { locales, setLocale, useTranslation, type Locale, type TranslationKey } from "../../../i18n";
import {
  readDensity,
  readSize,
  readTheme,
  saveDensity,
  saveSize,
  saveTheme,
  themes,
  type Density,
  type Theme,
} from "../../../lib/theme";
import { cn } from "../../../lib/utils";
import { sendWindowEvent, WINDOW_EVENTS } from "../../../lib/windowEvents";
import { BrandMark } from "../../brand/BrandMark";
import { SectionHeading } from "./SectionHeading";
import { SettingRow } from "./SettingRow";

const DENSITIES: readonly { value: Density; label: TranslationKey; description: TranslationKey }[] = [
  {
    value: "compact",
    label: "desktop.settings.density.compact",
    description: "desktop.settings.density.compactDescription",
  },
  {
    value: "comfortable",
    label: "desktop.settings.density.comfortable",
    description: "desktop.settings.density.comfortableDescription",
  },
  {
    value: "spacious",
    label: "desktop.settings.density.spacious",
    description: "desktop.settings.density.spaciousDescription",
  },
];

/** Language, theme, density and font size, each stored the moment it changes. */
export function GeneralSection() {
  const { t, locale } = useTranslation();
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [density, setDensity] = useState<Density>(readDensity);
  const [size, setSize] = useState(readSize);

  const chooseLocale = (code: Locale) => {
    setLocale(code).catch((error) => console.error("Failed to store the language", error));
  };

  return (
    <div>
      <SectionHeading
        title={t("desktop.settings.general.title")}
        description={t("desktop.settings.general.description")}
      />

      <SettingRow
        label={t("desktop.settings.language.label")}
        description={t("desktop.settings.language.description")}
      >
        <select
          aria-label={t("desktop.settings.language.label")}
          value={locale}
          onChange={(event) => chooseLocale(event.target.value as Locale)}
          className="rounded-[calc(var(--radius)-4px)] border border-border bg-card px-2 py-1 text-sm"
        >
          {locales.map((entry) => (
            <option key={entry.value} value={entry.value}>
              {entry.native}
            </option>
          ))}
        </select>
      </SettingRow>

      <SettingRow
        label={t("desktop.settings.theme.label")}
        description={t("desktop.settings.theme.description")}
      >
        <div className="grid w-[26rem] max-w-full grid-cols-2 gap-2">
          {themes.map((card) => {
            const current = card.id === theme;
            return (
              <button
                key={card.id}
                type="button"
                aria-pressed={current}
                onClick={() => {
                  setTheme(card.id);
                  saveTheme(card.id);
                }}
                className={cn(
                  "flex flex-col gap-2 rounded-[calc(var(--radius)-4px)] border p-3 text-left",
                  current ? "border-velmora-accent bg-velmora-accent/10" : "border-border hover:bg-muted/60",
                )}
              >
                <span className="flex flex-wrap items-center justify-between gap-1">
                  <BrandMark size="sm" static />
                  <span className="min-w-0 text-[0.6rem] tracking-widest break-words text-muted-foreground uppercase">
                    {card.tone}
                  </span>
                </span>
                <span>
                  <span className="block text-sm font-medium">{card.name}</span>
                  <span className="block text-xs text-muted-foreground">{card.note}</span>
                </span>
                <span className="flex h-2 overflow-hidden rounded-full">
                  {card.swatches.map((colour) => (
                    <span key={colour} className="flex-1" style={{ background: colour }} />
                  ))}
                </span>
                <span className="text-xs">{card.sample}</span>
                <span className="text-[0.6rem] tracking-widest break-words text-muted-foreground uppercase">
                  {card.face}
                </span>
              </button>
            );
          })}
        </div>
      </SettingRow>

      <SettingRow
        label={t("desktop.settings.density.label")}
        description={t("desktop.settings.density.description")}
      >
        <div
          role="radiogroup"
          aria-label={t("desktop.settings.density.label")}
          className="flex flex-col gap-1.5"
        >
          {DENSITIES.map((choice) => (
            <label key={choice.value} className="flex items-center gap-2 text-sm">
              <input
                type="radio"
                name="velmora-density"
                value={choice.value}
                checked={density === choice.value}
                onChange={() => {
                  setDensity(choice.value);
                  saveDensity(choice.value);
                }}
                className="accent-[hsl(var(--velmora-accent))]"
              />
              <span>{t(choice.label)}</span>
              <span className="text-xs text-muted-foreground">{t(choice.description)}</span>
            </label>
          ))}
        </div>
      </SettingRow>

      <SettingRow
        label={t("desktop.settings.fontSize.label")}
        description={t("desktop.settings.fontSize.description", { size })}
      >
        <div className="flex items-center gap-2 text-xs text-muted-foreground">
          <span>12</span>
          <input
            type="range"
            min={12}
            max={20}
            step={1}
            value={size}
            aria-label={t("desktop.settings.fontSize.label")}
            onChange={(event) => {
              const value = Number(event.target.value);
              setSize(value);
              saveSize(value);
            }}
            className="accent-[hsl(var(--velmora-accent))]"
          />
          <span>20</span>
          <span className="w-10 text-right font-mono text-foreground">{size}px</span>
        </div>
      </SettingRow>

      <SettingRow
        label={t("desktop.settings.launch.label")}
        description={t("desktop.settings.launch.description")}
      >
        <span className="rounded bg-muted px-2 py-0.5 text-[0.65rem] text-muted-foreground">
          {t("desktop.settings.launch.todo")}
        </span>
      </SettingRow>

      <SettingRow
        label="Setup-Wizard"
        description="Starte den Onboarding-Flow erneut, um Provider, Projekt, Theme und Telegram gesammelt einzurichten."
      >
        <button
          type="button"
          onClick={() => sendWindowEvent(WINDOW_EVENTS.setupOpen)}
          className="rounded-[calc(var(--radius)-4px)] border border-border px-3 py-1.5 text-sm hover:bg-muted"
        >
          Wizard öffnen
        </button>
      </SettingRow>
    </div>
  );
}
