/// <reference types="node" />
// A stdio MCP server for page tests, run by the sidecar with Node: newline-delimited JSON-RPC
// on standard input and output, with one tool, "echo", that answers the text it is given.
import { createInterface } from "node:readline";

const send = (message: unknown) => process.stdout.write(`${JSON.stringify(message)}\n`);

const tools = [
  {
    name: "echo",
    description: "Answers the text it is given",
    inputSchema: { type: "object", properties: { text: { type: "string" } }, required: ["text"] },
  },
];

createInterface({ input: process.stdin }).on("line", (line) => {
  let message: { id?: unknown; method?: string; params?: Record<string, unknown> };
  try {
    message = JSON.parse(line) as typeof message;
  } catch {
    return;
  }
  if (message.id === undefined || message.method === undefined) return;
  const { id, method, params = {} } = message;
  if (method === "initialize") {
    send({
      jsonrpc: "2.0",
      id,
      result: {
        protocolVersion: params.protocolVersion ?? "2025-03-26",
        capabilities: { tools: {} },
        serverInfo: { name: "page-test-stdio", version: "1.0.0" },
      },
    });
  } else if (method === "tools/list") {
    send({ jsonrpc: "2.0", id, result: { tools } });
  } else if (method === "tools/call") {
    const args = (params.arguments ?? {}) as { text?: string };
    send({ jsonrpc: "2.0", id, result: { content: [{ type: "text", text: args.text ?? "" }] } });
  } else {
    send({ jsonrpc: "2.0", id, error: { code: -32601, message: `Unknown method: ${method}` } });
  }
});
