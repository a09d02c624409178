// The settings dialog's sections: five groups, eight sections, in navigation order.
import type { ComponentType } from "react";
import { AboutSection } from "./sections/AboutSection";
import { BackupSection } from "./sections/BackupSection";
import { GeneralSection } from "./sections/GeneralSection";
import { KeyboardSection } from "./sections/KeyboardSection";
import { McpSection } from "./sections/McpSection";
import { OAuthSection } from "./sections/OAuthSection";
import { ProviderSection } from "./sections/ProviderSection";
import { TelegramSection } from "./sections/TelegramSection";

export interface SectionItem {
  id: string;
  label: string;
  component: ComponentType;
}

export interface SectionGroup {
  group: string;
  items: SectionItem[];
}

export const SECTIONS: readonly SectionGroup[] = [
  {
    group: "General",
    items: [
      { id: "general", label: "General", component: GeneralSection },
      { id: "keyboard", label: "Shortcuts", component: KeyboardSection },
    ],
  },
  {
    group: "AI",
    items: [
      { id: "providers", label: "Providers", component: ProviderSection },
      { id: "mcp", label: "MCP", component: McpSection },
    ],
  },
  {
    group: "Integrations",
    items: [
      { id: "telegram", label: "Telegram", component: TelegramSection },
      { id: "oauth", label: "OAuth", component: OAuthSection },
    ],
  },
  { group: "Data", items: [{ id: "backup", label: "Backup", component: BackupSection }] },
  { group: "About", items: [{ id: "about", label: "About", component: AboutSection }] },
];

export const DEFAULT_SECTION = "general";

/** The section of `id`, else the general section. */
export function sectionComponent(id: string): ComponentType {
  for (const { items } of SECTIONS) {
    const found = items.find((item) => item.id === id);
    if (found) return found.component;
  }
  return GeneralSection;
}
