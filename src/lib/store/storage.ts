// Guarded local storage: a failing read gives nothing, a failing write is ignored.

export function readText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage full or refused: the value lives in memory for this run.
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // As above.
  }
}

/** Writes the text, or removes the key when the text is empty. */
export function writeOrRemove(key: string, value: string | null | undefined): void {
  if (value) writeText(key, value);
  else removeKey(key);
}

/** The stored JSON value, or undefined when it is missing or does not parse. */
export function readJSON(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJSON(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

/** A stored object of texts; entries whose value is not a text are dropped. */
export function readTextMap(key: string): Record<string, string> {
  const value = readJSON(key);
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  return Object.fromEntries(
    Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === "string"),
  );
}
