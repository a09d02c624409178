// Whether anyone is there to see endless motion. Without a GPU every frame of an endless
// animation repaints the page in software, so the root element carries `data-at-rest` while
// the page is hidden, its window has lost the focus or no input came for a while, and
// motion.css pauses every endless animation then. Input or the focus coming back wakes it.
import { useEffect, useSyncExternalStore } from "react";

export const REST_AFTER_MS = 30_000;
const INPUTS = ["pointerdown", "pointermove", "keydown", "wheel", "touchstart"] as const;

let atRest = false;
let holds = 0;
const listeners = new Set<() => void>();
// The watcher's own reaction to a hold ending; nothing while no watcher runs.
let onRelease = () => {};

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function isAtRest(): boolean {
  return atRest;
}

/** True while the page is at rest; timers that only move things pause with it. */
export function useAtRest(): boolean {
  return useSyncExternalStore(subscribe, isAtRest);
}

/** Keeps the page from resting for want of input while `active` (a reply streaming in). */
export function useStayAwake(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    holds += 1;
    return () => {
      holds -= 1;
      onRelease();
    };
  }, [active]);
}

/** Starts watching; returns the function that stops it. */
export function watchRest(root: HTMLElement = document.documentElement, idleMs = REST_AFTER_MS): () => void {
  let lastInput = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const update = () => {
    const idle = holds === 0 && Date.now() - lastInput >= idleMs;
    const next = document.hidden || !document.hasFocus() || idle;
    if (next === atRest) return;
    atRest = next;
    root.toggleAttribute("data-at-rest", next);
    for (const listener of listeners) listener();
  };
  // One timer, armed for the end of the quiet time: input only notes its time, so a moving
  // pointer costs no timer work.
  const arm = () => {
    if (timer !== undefined) return;
    timer = setTimeout(
      () => {
        timer = undefined;
        update();
        if (holds === 0 && Date.now() - lastInput < idleMs) arm();
      },
      Math.max(0, lastInput + idleMs - Date.now()),
    );
  };
  const onInput = () => {
    lastInput = Date.now();
    if (atRest) update();
    arm();
  };
  const onChange = () => {
    update();
    arm();
  };
  onRelease = onInput;

  for (const type of INPUTS) window.addEventListener(type, onInput, { capture: true, passive: true });
  window.addEventListener("focus", onChange);
  window.addEventListener("blur", onChange);
  document.addEventListener("visibilitychange", onChange);
  update();
  arm();

  return () => {
    for (const type of INPUTS) window.removeEventListener(type, onInput, { capture: true });
    window.removeEventListener("focus", onChange);
    window.removeEventListener("blur", onChange);
    document.removeEventListener("visibilitychange", onChange);
    clearTimeout(timer);
    onRelease = () => {};
    atRest = false;
    root.removeAttribute("data-at-rest");
    for (const listener of listeners) listener();
  };
}
