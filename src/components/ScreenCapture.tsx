// The screen-capture panel; filled in with the workbench panels. Loaded on first use.
export function ScreenCapture() {
  return <div className="h-full" data-panel="Screen" />;
}
