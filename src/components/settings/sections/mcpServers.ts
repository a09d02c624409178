// The MCP section's list, kept in the page's local storage, and the helpers between it and the
// form. Stored entries are read tolerantly: a field that is missing or of another type takes
// its empty value, so one odd entry never breaks the section.
import { obj, str } from "../../../lib/gateway";

export type ServerType = "stdio" | "http" | "sse";

export interface McpServerEntry {
  id: string;
  name: string;
  type: ServerType;
  command: string;
  args: string[];
  env: Record<string, string>;
  enabled: boolean;
}

export interface FormState {
  name: string;
  type: ServerType;
  command: string;
  argsRaw: string;
  envRaw: string;
}

export interface Preset {
  name: string;
  description: string;
  icon: "folder" | "database" | "git" | "terminal";
  entry: Omit<McpServerEntry, "id" | "enabled">;
}

export const LS_KEY = "velmora.mcp.servers";
/** Where a stored value that cannot be read is kept before the list is first written over it. */
export const KEPT_KEY = "velmora.mcp.servers.unreadable";

export const SERVER_TYPES: readonly ServerType[] = ["stdio", "http", "sse"];

export const EMPTY_FORM: FormState = { name: "", type: "stdio", command: "", argsRaw: "", envRaw: "" };

const preset = (name: string, description: string, icon: Preset["icon"], args: string[]): Preset => ({
  name,
  description,
  icon,
  entry: { name, type: "stdio", command: "npx", args, env: {} },
});

export const PRESETS: readonly Preset[] = [
  preset("Filesystem", "Access local files", "folder", [
    "-y",
    "@modelcontextprotocol/server-filesystem",
    "~/Documents",
  ]),
  preset("SQLite", "SQLite database access", "database", [
    "-y",
    "@modelcontextprotocol/server-sqlite",
    "/path/to/database.db",
  ]),
  preset("Git", "Git repository analysis", "git", [
    "-y",
    "@modelcontextprotocol/server-git",
    "/path/to/repo",
  ]),
  preset("Shell", "Run shell commands", "terminal", ["-y", "@modelcontextprotocol/server-shell"]),
];

function readEntry(value: unknown): McpServerEntry {
  const o = obj(value);
  const env: Record<string, string> = {};
  for (const [name, text] of Object.entries(obj(o.env))) {
    if (typeof text === "string") env[name] = text;
  }
  return {
    id: str(o.id) || crypto.randomUUID(),
    name: str(o.name) ?? "",
    type: SERVER_TYPES.find((type) => type === o.type) ?? "stdio",
    command: str(o.command) ?? "",
    args: Array.isArray(o.args) ? o.args.filter((arg): arg is string => typeof arg === "string") : [],
    env,
    enabled: o.enabled === true,
  };
}

export interface LoadedServers {
  servers: McpServerEntry[];
  /** The stored text, when it is not a list of entries and would be lost on the next write. */
  unreadable?: string;
}

export function loadServers(): LoadedServers {
  let text: string | null = null;
  try {
    text = localStorage.getItem(LS_KEY);
  } catch {
    return { servers: [] };
  }
  if (!text) return { servers: [] };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { servers: [], unreadable: text };
  }
  if (!Array.isArray(parsed)) return { servers: [], unreadable: text };
  const objects = parsed.filter((item) => typeof item === "object" && item !== null && !Array.isArray(item));
  return {
    servers: objects.map(readEntry),
    unreadable: objects.length === parsed.length ? undefined : text,
  };
}

/** The stored form: seven keys in a fixed order. */
function storedForm(entry: McpServerEntry) {
  const { name, type, command, args, env, id, enabled } = entry;
  return { name, type, command, args, env, id, enabled };
}

/** Writes the list whole; a refused write is ignored. */
export function saveServers(list: readonly McpServerEntry[]): void {
  try {
    localStorage.setItem(LS_KEY, JSON.stringify(list.map(storedForm)));
  } catch {
    // Storage full or refused: the section goes on with the list in memory.
  }
}

/** Keeps a stored value that cannot be read before it is written over. */
export function keepAside(text: string): void {
  try {
    localStorage.setItem(KEPT_KEY, text);
  } catch {
    // Nothing more can be done for it.
  }
}

export function parseArgs(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function parseEnv(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    env[line.slice(0, eq).trim()] = line.slice(eq + 1).trim();
  }
  return env;
}

export function formToEntry(form: FormState): Omit<McpServerEntry, "id" | "enabled"> {
  return {
    name: form.name.trim() || "Unnamed",
    type: form.type,
    command: form.command.trim(),
    args: parseArgs(form.argsRaw),
    env: parseEnv(form.envRaw),
  };
}

export function entryToForm(entry: McpServerEntry): FormState {
  return {
    name: entry.name,
    type: entry.type,
    command: entry.command,
    argsRaw: entry.args.join("\n"),
    envRaw: Object.entries(entry.env)
      .map(([name, value]) => `${name}=${value}`)
      .join("\n"),
  };
}

/** The names that would reach another route of the sidecar. */
export function refusedName(form: FormState): boolean {
  const name = form.name.trim();
  return name === "." || name === "..";
}

export function canSave(form: FormState): boolean {
  if (refusedName(form)) return false;
  return form.type !== "stdio" || form.command.trim() !== "";
}

/** What a card shows as the command line. */
export function commandLine(entry: McpServerEntry): string {
  return entry.type === "stdio" ? `${entry.command} ${entry.args.join(" ")}` : entry.command;
}
