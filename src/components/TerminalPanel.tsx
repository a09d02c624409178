// The terminal; filled in with the workbench panels. Loaded on first use.
export function TerminalPanel() {
  return <div className="h-full" data-panel="Terminal" />;
}
