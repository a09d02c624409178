// The code and git panel; filled in with the workbench panels.
export function CodePanel() {
  return <div className="h-full" data-panel="Git" />;
}
