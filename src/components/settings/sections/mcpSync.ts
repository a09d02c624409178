// The sidecar connects only the MCP servers of its own configuration member `mcp`, so the
// section writes its entries' definitions there before it asks to connect or disconnect one.
import { gateway, obj } from "../../../lib/gateway";
import type { McpServerEntry } from "./mcpServers";

/** The sidecar's form of an entry, or undefined when the sidecar could not start it. */
export function serverDefinition(entry: McpServerEntry): Record<string, unknown> | undefined {
  if (entry.type === "stdio") {
    if (entry.command === "") return undefined;
    return { type: "stdio", command: [entry.command, ...entry.args], env: { ...entry.env } };
  }
  if (!/^https?:\/\/[^/\s]/i.test(entry.command)) return undefined;
  return { type: entry.type, url: entry.command };
}

/**
 * The `mcp` member after a change of the list from `before` to `after`: the names either list
 * held are the section's and take the definitions of `after` (`acted` wins among entries of one
 * name); servers configured elsewhere stay as the sidecar answered them, their masked values
 * included, which the sidecar keeps as stored.
 */
export function mergedMember(
  current: unknown,
  before: readonly McpServerEntry[],
  after: readonly McpServerEntry[],
  acted?: McpServerEntry,
): Record<string, unknown> {
  const member = { ...obj(current) };
  for (const entry of [...before, ...after]) delete member[entry.name];
  for (const entry of acted ? [...after, acted] : after) {
    const definition = serverDefinition(entry);
    if (definition && (entry === acted || !(entry.name in member))) member[entry.name] = definition;
  }
  return member;
}

/** Writes the section's entries to the sidecar's configuration, read afresh just before. */
export async function writeServers(
  before: readonly McpServerEntry[],
  after: readonly McpServerEntry[],
  acted?: McpServerEntry,
): Promise<void> {
  const fresh = await gateway.config.get();
  await gateway.config.update({ mcp: mergedMember(fresh.mcp, before, after, acted) });
}
