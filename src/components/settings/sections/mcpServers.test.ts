import { formToEntry, KEPT_KEY, LS_KEY, loadServers, parseArgs, parseEnv } from "./mcpServers";

afterEach(() => localStorage.clear());

it("takes arguments one per line, trimmed, without empty lines", () => {
  expect(parseArgs("-y\n\n  word  ")).toEqual(["-y", "word"]);
});

it("takes variables from KEY=value lines; a later name replaces the value in its first place", () => {
  const env = parseEnv("A=1\nB\n=x\nC = two = three\nA=2");
  expect(Object.entries(env)).toEqual([
    ["A", "2"],
    ["C", "two = three"],
  ]);
});

it("names a form with a blank name Unnamed and keeps hidden arguments", () => {
  expect(
    formToEntry({ name: "  ", type: "sse", command: " http://x ", argsRaw: "a\nb", envRaw: "" }),
  ).toEqual({
    name: "Unnamed",
    type: "sse",
    command: "http://x",
    args: ["a", "b"],
    env: {},
  });
});

it.each([
  ["not JSON", "{oops"],
  ["an object", '{"name":"x"}'],
  ["a number", "42"],
  ["null", "null"],
])("a stored value that is %s gives an empty list and is reported as unreadable", (_, text) => {
  localStorage.setItem(LS_KEY, text);
  expect(loadServers()).toEqual({ servers: [], unreadable: text });
  expect(localStorage.getItem(LS_KEY)).toBe(text);
  expect(localStorage.getItem(KEPT_KEY)).toBeNull();
});

it("reads entries with missing or mistyped fields tolerantly", () => {
  const text = JSON.stringify([
    { name: "Old", type: "stdio", command: "node", id: "a" },
    { name: 7, type: "ftp", command: "x", args: "nope", env: { A: "1", B: 2 }, id: "b", enabled: "yes" },
  ]);
  localStorage.setItem(LS_KEY, text);
  const { servers, unreadable } = loadServers();
  expect(unreadable).toBeUndefined();
  expect(servers).toEqual([
    { id: "a", name: "Old", type: "stdio", command: "node", args: [], env: {}, enabled: false },
    { id: "b", name: "", type: "stdio", command: "x", args: [], env: { A: "1" }, enabled: false },
  ]);
});

it("a list holding something that is no entry is kept aside when written over", () => {
  const text = JSON.stringify([{ name: "A", id: "a" }, "stray"]);
  localStorage.setItem(LS_KEY, text);
  const { servers, unreadable } = loadServers();
  expect(servers.map((entry) => entry.name)).toEqual(["A"]);
  expect(unreadable).toBe(text);
});
