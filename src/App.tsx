import { useEffect, useLayoutEffect } from "react";
import { Toaster } from "sonner";
import { AppShell } from "./components/AppShell";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { useTranslation } from "./i18n";
import { isDesktop } from "./lib/native/core";
import { applyAppearance, getTheme, useTheme } from "./lib/theme";
import { sendWindowEvent, WINDOW_EVENTS } from "./lib/windowEvents";
import { createMenu } from "./menu";

const trigger = (id: string) => sendWindowEvent(WINDOW_EVENTS.menuTrigger, id);

const toastStyle = {
  background: "hsl(var(--card))",
  border: "1px solid hsl(var(--border))",
  color: "hsl(var(--card-foreground))",
  boxShadow: "0 22px 44px -28px hsl(var(--foreground) / 0.55)",
};

export function App() {
  const theme = useTheme();
  const { locale } = useTranslation();

  useLayoutEffect(() => applyAppearance(), []);

  // The menu carries texts of the current language, so it is built again after each change.
  useEffect(() => {
    if (!isDesktop()) return;
    createMenu(trigger).catch((error) => console.error("Failed to create the menu", error));
  }, [locale]);

  return (
    <>
      <ErrorBoundary>
        <AppShell />
      </ErrorBoundary>
      <Toaster position="bottom-right" theme={getTheme(theme).tone} toastOptions={{ style: toastStyle }} />
    </>
  );
}
