// The remote-access panel; filled in with the workbench panels. Loaded on first use.
export function RemoteControlPanel() {
  return <div className="h-full" data-panel="Remote" />;
}
