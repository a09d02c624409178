// Names shown for paths, with "/" and "\" both counting as separators.

/** The last non-empty segment of a path. */
export function baseName(path: string): string {
  const segments = path.split(/[/\\]/).filter((segment) => segment !== "");
  return segments.at(-1) ?? "";
}

/** The last segment of a path: the file name shown on a tab. */
export function fileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? "";
}
