// The editor's languages by file extension.
export type SupportedLanguage =
  | "typescript"
  | "javascript"
  | "json"
  | "python"
  | "rust"
  | "markdown"
  | "css"
  | "scss"
  | "html"
  | "sql"
  | "yaml"
  | "text";

const BY_EXTENSION: Record<string, SupportedLanguage> = {
  ts: "typescript",
  tsx: "typescript",
  js: "javascript",
  jsx: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  json: "json",
  py: "python",
  rs: "rust",
  md: "markdown",
  mdx: "markdown",
  css: "css",
  scss: "scss",
  html: "html",
  sql: "sql",
  yaml: "yaml",
  yml: "yaml",
};

export function extensionToLanguage(ext: string): SupportedLanguage {
  return Object.hasOwn(BY_EXTENSION, ext.toLowerCase()) ? BY_EXTENSION[ext.toLowerCase()] : "text";
}

/** The text after the last "." of a path, or empty when there is none. */
export function extensionOfPath(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1);
}
