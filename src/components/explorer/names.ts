// The explorer's rules for the names it makes: a new entry's path, and names that cannot be used.

/** The folder's path with one trailing "/" removed, then "/" and the name. */
export function childPath(folder: string, name: string): string {
  const base = folder.endsWith("/") ? folder.slice(0, -1) : folder;
  return `${base}/${name}`;
}

/** The last segment of a folder's path, "/" and "\\" both separating; the path itself for "/". */
export function folderName(path: string): string {
  return path.split(/[/\\]/).filter(Boolean).pop() ?? path;
}

/**
 * Why a typed name cannot be used, or null when it can. Names travel as one path segment:
 * no separators (on this platform "\" would be part of the name, which misleads), no NUL, and
 * not "." or "..".
 */
export function nameProblem(name: string): string | null {
  if (name === "." || name === "..") return `"${name}" is not a name`;
  if (/[/\\\0]/.test(name)) return `a name may not contain "/", "\\" or NUL`;
  return null;
}
