import type { RuntimeMeta } from "../lib/runtime";

/** The application's name and "v" with its version, leaving out what is missing. */
export function applicationText({ name, version }: RuntimeMeta): string {
  return [name, version ? `v${version}` : undefined].filter(Boolean).join(" ");
}

export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
