// Keeps what did not change when a list is read again: a message equal to the one in place is
// the object in place, so that its rendered row stays as it is and the fresh copy is garbage at
// once, instead of every reply replacing (and rendering again) the whole history.

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, index) => sameValue(item, other[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return (
    keys.length === Object.keys(right).length &&
    keys.every((key) => Object.hasOwn(right, key) && sameValue(left[key], right[key]))
  );
}

/** `next`, with each item equal to the one at its place in `previous` replaced by that one. */
export function reuseEqual<T>(previous: readonly T[] | undefined, next: T[]): T[] {
  if (!previous || previous.length === 0) return next;
  let changed = previous.length !== next.length;
  const kept = next.map((item, index) => {
    const old = previous[index];
    if (index < previous.length && sameValue(old, item)) return old;
    changed = true;
    return item;
  });
  return changed ? kept : (previous as T[]);
}
