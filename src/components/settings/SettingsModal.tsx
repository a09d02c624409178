import { X } from "lucide-react";
import { Dialog } from "radix-ui";
import { createElement, useEffect, useState } from "react";
import { useAppStore } from "../../lib/store";
import { cn } from "../../lib/utils";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { DEFAULT_SECTION, SECTIONS, sectionComponent } from "./registry";
import "./settings.css";

/**
 * The settings dialog, opened by "settings.open" on the section shown last. Only the active
 * section is mounted, and only while the dialog is open, so each showing reads afresh.
 */
export function SettingsModal() {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(DEFAULT_SECTION);
  // The setup wizard opens in front of the dialog; while it is up the dialog lets go of focus
  // and pointer input, so that the wizard can take them.
  const wizardOpen = useAppStore((state) => state.wizardOpen);

  useEffect(() => onWindowEvent(WINDOW_EVENTS.settingsOpen, () => setOpen(true)), []);

  return (
    <Dialog.Root open={open} onOpenChange={setOpen} modal={!wizardOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="velmora-settings-backdrop fixed inset-0 z-[200] bg-black/60 backdrop-blur-[4px]" />
        <Dialog.Content
          aria-describedby={undefined}
          className="velmora-settings-box fixed top-1/2 left-1/2 z-[201] flex h-[580px] max-h-[calc(100vh-2rem)] w-[760px] max-w-[calc(100vw-2rem)] flex-col overflow-hidden rounded-[var(--radius)] border border-border bg-background text-foreground shadow-2xl"
        >
          <header className="flex shrink-0 items-center justify-between border-b border-border px-5 py-3">
            <Dialog.Title className="text-sm font-semibold">Settings</Dialog.Title>
            <Dialog.Close
              aria-label="Close settings"
              className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
            >
              <X aria-hidden className="size-4" />
            </Dialog.Close>
          </header>
          <div className="flex min-h-0 flex-1">
            <nav
              aria-label="Settings navigation"
              className="w-[11rem] shrink-0 overflow-y-auto border-r border-border p-2"
            >
              {SECTIONS.map(({ group, items }) => (
                <div key={group} className="mb-3">
                  <div className="px-2 pt-1 pb-1 text-[0.65rem] font-medium tracking-wider text-muted-foreground uppercase">
                    {group}
                  </div>
                  {items.map((item) => (
                    <button
                      key={item.id}
                      type="button"
                      aria-current={item.id === active ? "page" : undefined}
                      onClick={() => setActive(item.id)}
                      className={cn(
                        "block w-full rounded px-2 py-1.5 text-left text-sm",
                        item.id === active
                          ? "bg-velmora-accent font-medium text-velmora-accent-foreground"
                          : "text-muted-foreground hover:bg-muted hover:text-foreground",
                      )}
                    >
                      {item.label}
                    </button>
                  ))}
                </div>
              ))}
            </nav>
            <div className="min-w-0 flex-1 overflow-y-auto p-6">
              {/* A fixed component of the registry, mounted afresh whenever the choice changes. */}
              {createElement(sectionComponent(active), { key: active })}
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
