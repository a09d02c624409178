import type { McpServerEntry } from "./mcpServers";
import { mergedMember, serverDefinition } from "./mcpSync";

const entry = (name: string, fields: Partial<McpServerEntry> = {}): McpServerEntry => ({
  id: name,
  name,
  type: "stdio",
  command: "node",
  args: [],
  env: {},
  enabled: true,
  ...fields,
});

it.each([
  [
    "stdio",
    entry("a", { args: ["x"], env: { K: "v" } }),
    { type: "stdio", command: ["node", "x"], env: { K: "v" } },
  ],
  ["http", entry("a", { type: "http", command: "https://h/mcp" }), { type: "http", url: "https://h/mcp" }],
  [
    "sse",
    entry("a", { type: "sse", command: "http://127.0.0.1:8080" }),
    { type: "sse", url: "http://127.0.0.1:8080" },
  ],
  ["http without URL", entry("a", { type: "http", command: "" }), undefined],
  ["http with another scheme", entry("a", { type: "http", command: "file:///x" }), undefined],
])("the definition of a %s entry", (_, given, expected) => {
  expect(serverDefinition(given)).toEqual(expected);
});

it("a rename or delete removes the old name, keeps other servers, and the acted entry wins its name", () => {
  const old = entry("Old");
  const renamed = { ...old, name: "New" };
  const current = { Old: { type: "stdio", command: ["old"] }, Other: { type: "sse", url: "http://o" } };
  expect(mergedMember(current, [old], [renamed])).toEqual({
    Other: current.Other,
    New: { type: "stdio", command: ["node"], env: {} },
  });
  expect(mergedMember(current, [old], [])).toEqual({ Other: current.Other });
  const twin = entry("Old", { id: "twin", command: "python3" });
  expect(mergedMember({}, [old, twin], [old, twin])).toEqual({ Old: serverDefinition(old) });
  expect(mergedMember({}, [old, twin], [old, twin], twin)).toEqual({ Old: serverDefinition(twin) });
});
