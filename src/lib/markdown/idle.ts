// Work for the page's idle time, one step per idle period.

/** Resolves in an idle period of the page (or after a short timer where there is none). */
export function idle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(() => resolve(), { timeout: 1_000 });
    else setTimeout(resolve, 1);
  });
}

/** Runs the steps one after another, each in an idle period of its own. */
export async function stepsWhenIdle(steps: readonly (() => unknown)[]): Promise<void> {
  for (const step of steps) {
    await idle();
    await step();
  }
}
