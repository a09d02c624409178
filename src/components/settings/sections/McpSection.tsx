// The settings dialog's MCP servers section; filled in with the integrations.
export function McpSection() {
  return null;
}
