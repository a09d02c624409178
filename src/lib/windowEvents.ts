// Custom events on the page's window through which components of different subsystems reach
// each other; "detail" carries the payload.
export const WINDOW_EVENTS = {
  menuTrigger: "menu-trigger",
  setRightTab: "rightPanel.setTab",
  projectOpen: "project.open",
  settingsOpen: "settings.open",
  setupOpen: "setup.open",
  characterOpen: "character.open",
  characterChanged: "character.changed",
  /** A backup was restored: the sidecar's sessions and tasks were replaced. */
  dataRestored: "data.restored",
} as const;

export type WindowEventName = (typeof WINDOW_EVENTS)[keyof typeof WINDOW_EVENTS];

export function sendWindowEvent(name: WindowEventName, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Listens to a window event; the returned function removes the listener. */
export function onWindowEvent(name: WindowEventName, handler: (detail: unknown) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
