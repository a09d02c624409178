// The file explorer; filled in with the workbench panels. Loaded on first use.
export function FileExplorer() {
  return <div className="h-full" data-panel="Files" />;
}
