// The keys that work anywhere on the page: the palette's toggle and close, and Tab for the
// chat mode wherever Tab would only move the focus and no modal dialog holds it.
import { useEffect, useRef } from "react";
import { nextMode, useChatRuntime } from "../lib/store";

export interface WindowKeyActions {
  togglePalette(): void;
  closePalette(): void;
}

/** Whether key presses in `target` edit text, so that Tab keeps its usual effect there. */
export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.closest('[contenteditable]:not([contenteditable="false"])'))
    return true;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

/** Whether a dialog that keeps the focus to itself is open; Tab then moves within it. */
export function modalDialogOpen(): boolean {
  return (
    document.querySelector(
      '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"], [aria-modal="true"]',
    ) !== null
  );
}

export function advanceChatMode(): void {
  const { mode, available, setMode } = useChatRuntime.getState();
  setMode(nextMode(mode, available));
}

export function useWindowKeys(actions: WindowKeyActions): void {
  const latest = useRef(actions);
  useEffect(() => {
    latest.current = actions;
  });

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        latest.current.togglePalette();
        return;
      }
      if (event.key === "Escape") {
        latest.current.closePalette();
        return;
      }
      const modified = event.metaKey || event.ctrlKey || event.altKey || event.shiftKey;
      if (event.key === "Tab" && !modified && !isEditable(event.target) && !modalDialogOpen()) {
        event.preventDefault();
        advanceChatMode();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
