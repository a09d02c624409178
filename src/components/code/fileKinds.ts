// What the code panel leaves out of listings, and how it marks the kinds of files.
import type { FileEntry } from "../../lib/code";

const HIDDEN = new Set(["node_modules", "target", "dist", "build", ".git", "__pycache__", ".next", ".turbo"]);
const SHOWN_DOT_FILES = new Set([".env", ".gitignore", ".env.example"]);

export function isHidden(name: string): boolean {
  return HIDDEN.has(name) || (name.startsWith(".") && !SHOWN_DOT_FILES.has(name));
}

export function visibleEntries(entries: FileEntry[]): FileEntry[] {
  return entries.filter((entry) => !isHidden(entry.name));
}

export type FileKind = "code" | "data" | "text" | "other";

const CODE = ["ts", "tsx", "js", "jsx", "rs", "py", "sh"];
const DATA = ["json", "yaml", "yml", "toml"];
const TEXT = ["md", "txt", "csv"];

/** `inTabs`: the tab strip also counts "bash" as code. */
export function fileKind(extension: string, inTabs = false): FileKind {
  const ext = extension.toLowerCase();
  if (CODE.includes(ext) || (inTabs && ext === "bash")) return "code";
  if (DATA.includes(ext)) return "data";
  if (TEXT.includes(ext)) return "text";
  return "other";
}
