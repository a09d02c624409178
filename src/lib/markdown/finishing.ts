// Blocks of a streaming reply that finished are parsed and highlighted one per task. What those
// tasks made shows in the frame of the reply's next render, in one commit with it, or in a
// frame of its own when no render comes soon, a few blocks per frame: a block that finishes
// costs neither a long task nor a frame of its own while its reply streams.
import { flushSync } from "react-dom";

interface Job {
  make(): void;
  show(): void;
}

/** How long what was made waits for a render that comes anyway before it asks for a frame. */
export const SHOW_WITHIN_MS = 100;
/** At most this many blocks show in one frame, so that a backlog does not make one long frame. */
export const SHOW_AT_ONCE = 2;

const waiting = new Set<Job>();
const made = new Set<Job>();
let working = false;
let timer: ReturnType<typeof setTimeout> | undefined;
let frame: number | null = null;

function showLater(): void {
  if (timer !== undefined || frame !== null) return;
  timer = setTimeout(() => {
    timer = undefined;
    frame = requestAnimationFrame(showMade);
  }, SHOW_WITHIN_MS);
}

/**
 * Shows what was made first, SHOW_AT_ONCE jobs at most, now: in the caller's frame, and in one
 * commit with its renders. The rest shows with the next call.
 */
export function showMade(): void {
  clearTimeout(timer);
  timer = undefined;
  if (frame !== null) cancelAnimationFrame(frame);
  frame = null;
  const jobs = [...made].slice(0, SHOW_AT_ONCE);
  for (const job of jobs) made.delete(job);
  if (jobs.length > 0) {
    flushSync(() => {
      for (const job of jobs) job.show();
    });
  }
  if (made.size > 0) showLater();
}

function work(): void {
  const job = waiting.values().next().value;
  if (!job) {
    working = false;
    return;
  }
  waiting.delete(job);
  job.make();
  made.add(job);
  showLater();
  setTimeout(work);
}

/**
 * Runs `make` in a task of its own, after the jobs queued before it, and `show` once
 * `showMade` shows it, or SHOW_WITHIN_MS later in a frame of its own. The function returned
 * drops what has not run yet.
 */
export function makeInTurn(make: () => void, show: () => void): () => void {
  const job = { make, show };
  waiting.add(job);
  if (!working) {
    working = true;
    setTimeout(work);
  }
  return () => {
    waiting.delete(job);
    made.delete(job);
  };
}
