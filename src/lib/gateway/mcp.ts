// MCP servers as the sidecar knows them.
import { arr, json, obj, send, str } from "./read";

export interface McpServer {
  name: string;
  status: "connected" | "disabled" | "failed" | "needs_auth" | "needs_client_registration";
  error?: string;
  tools?: string[];
}

const STATUSES = ["connected", "failed", "needs_auth", "needs_client_registration"] as const;

export function readMcpServer(value: unknown, key?: string): McpServer {
  const o = obj(value);
  return {
    name: str(o.name) ?? key ?? "",
    status: STATUSES.find((status) => status === o.status) ?? "disabled",
    error: str(o.error),
    tools: Array.isArray(o.tools)
      ? o.tools.filter((tool): tool is string => typeof tool === "string")
      : undefined,
  };
}

// The name is typed by the user: it travels as one path segment whatever it holds.
const segment = (name: string) => encodeURIComponent(name);

export const mcp = {
  list: async () => arr(await json("/mcp"), readMcpServer),
  connect: (name: string) => send(`/mcp/${segment(name)}/connect`, { method: "POST" }),
  disconnect: (name: string) => send(`/mcp/${segment(name)}/disconnect`, { method: "POST" }),
};
