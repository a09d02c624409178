// The settings dialog in page tests: open it at a section, and close it.
import type { Page } from "playwright-core";

export const settingsDialog = (page: Page) => page.getByRole("dialog", { name: "Settings" });

export async function openSettingsSection(page: Page, label: string): Promise<void> {
  if (!(await settingsDialog(page).isVisible())) {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("settings.open")));
  }
  await settingsDialog(page)
    .getByRole("navigation", { name: "Settings navigation" })
    .getByRole("button", { name: label })
    .click();
}

export async function closeSettings(page: Page): Promise<void> {
  await page.keyboard.press("Escape");
  await settingsDialog(page).waitFor({ state: "detached" });
}
