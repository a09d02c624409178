// Renders that would make one long task together take turns: each in a task of its own, the
// next once the last has rendered.

const queue = new Set<() => void>();
let running = false;

function next(): void {
  const first = queue.values().next();
  if (first.done) {
    running = false;
    return;
  }
  queue.delete(first.value);
  first.value();
}

/**
 * Queues `grant`, called in the caller's turn. The function returned ends the wait: before the
 * turn it leaves the queue; after it (once the caller has rendered) the next turn follows.
 */
export function waitTurn(grant: () => void): () => void {
  let state: "waiting" | "granted" | "over" = "waiting";
  const granted = () => {
    state = "granted";
    grant();
  };
  queue.add(granted);
  if (!running) {
    running = true;
    setTimeout(next);
  }
  return () => {
    if (state === "waiting") queue.delete(granted);
    else if (state === "granted") setTimeout(next);
    state = "over";
  };
}
