// A read-only reference of the shortcuts, shown with a Mac keyboard's symbols on every platform.
interface Shortcut {
  keys: string[];
  action: string;
}

interface ShortcutGroup {
  category: string;
  shortcuts: Shortcut[];
}

const SHORTCUT_GROUPS: readonly ShortcutGroup[] = [
  {
    category: "Global",
    shortcuts: [
      { keys: ["⌘", "K"], action: "Command Palette" },
      { keys: ["Esc"], action: "Close modal / palette" },
    ],
  },
  {
    category: "Sessions",
    shortcuts: [
      { keys: ["⇧", "⌘", "S"], action: "New Session" },
      { keys: ["⌥", "↑"], action: "Previous Session" },
      { keys: ["⌥", "↓"], action: "Next Session" },
    ],
  },
  {
    category: "Navigation",
    shortcuts: [
      { keys: ["⌘", "O"], action: "Open Project…" },
      { keys: ["⌘", "B"], action: "Toggle Sidebar" },
      { keys: ["⌃", "`"], action: "Toggle Terminal" },
    ],
  },
  {
    category: "View",
    shortcuts: [
      { keys: ["⌘", "+"], action: "Zoom In (TODO)" },
      { keys: ["⌘", "−"], action: "Zoom Out (TODO)" },
    ],
  },
];

/** One key label drawn as a key cap. */
function KeyBadge({ label }: { label: string }) {
  return (
    <kbd className="inline-flex h-5 min-w-5 items-center justify-center rounded border border-border bg-muted px-1 font-mono text-[0.7rem]">
      {label}
    </kbd>
  );
}

export function KeyboardSection() {
  return (
    <div>
      <header className="mb-5">
        <h2 className="text-base font-semibold">Keyboard Shortcuts</h2>
        <p className="mt-0.5 text-sm text-muted-foreground">
          Reference for all available keyboard shortcuts. Read-only — remapping coming in a future release.
        </p>
      </header>
      {SHORTCUT_GROUPS.map((group) => (
        <section key={group.category} className="mb-4">
          <h3 className="mb-1 text-[0.65rem] font-medium tracking-wider text-muted-foreground/80 uppercase">
            {group.category}
          </h3>
          <table className="w-full text-sm">
            <tbody>
              {group.shortcuts.map((shortcut) => (
                <tr
                  key={shortcut.action}
                  className="border-b border-border/60 last:border-b-0 hover:bg-muted/40"
                >
                  <td className="py-1.5">{shortcut.action}</td>
                  <td className="py-1.5">
                    <span className="flex justify-end gap-1">
                      {shortcut.keys.map((key) => (
                        <KeyBadge key={key} label={key} />
                      ))}
                    </span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
      <p className="text-xs text-muted-foreground/70">
        Keyboard shortcuts are global and active when any Velmora window is focused.
      </p>
    </div>
  );
}
