// Blocks of a streaming reply that finished are parsed and highlighted one per task, and what
// those tasks made shows in the next animation frame, in one commit together with whatever else
// that frame renders: a block that finishes costs neither a long task nor a frame of its own.
import { flushSync } from "react-dom";

interface Job {
  make(): void;
  show(): void;
}

const waiting = new Set<Job>();
const made = new Set<Job>();
let working = false;
let frame: number | null = null;

function showMade(): void {
  frame = null;
  const jobs = [...made];
  made.clear();
  flushSync(() => {
    for (const job of jobs) job.show();
  });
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
  frame ??= requestAnimationFrame(showMade);
  setTimeout(work);
}

/**
 * Runs `make` in a task of its own, after the jobs queued before it, and `show` in the
 * animation frame after that. The function returned drops what has not run yet.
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
