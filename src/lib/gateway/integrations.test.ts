import { fakeSidecar } from "../../test/fakeSidecar";
import { commands } from "../../bindings";
import { readBackupItem, readBackupStatus } from "./backup";
import { gateway } from "./index";
import { readMcpServer } from "./mcp";
import { readProviderModel } from "./provider";

vi.mock("../../bindings", () => ({ commands: { importClaudeCredentials: vi.fn() } }));

afterEach(() => vi.unstubAllGlobals());

describe("provider catalogue", () => {
  const answer = {
    all: {
      zeta: { id: "zeta", name: "Zeta", models: { z1: { name: "Z One" } } },
      alpha: { id: "alpha", name: "Alpha", models: [{ id: "a1" }, { name: "no id" }] },
      empty: { id: "empty", name: "Empty", models: {} },
      nameless: { models: [{ id: "m" }] },
      self: { id: "self", connected: true, models: [{ id: "s1" }] },
    },
    connected: ["zeta", "", "empty"],
    default: { zeta: "z1", alpha: 3 },
  };

  it("keeps providers with models, connected ones first, then by name, and names the connected ones without", async () => {
    fakeSidecar({ "GET /provider": { body: answer } });
    const catalog = await gateway.provider.catalog();
    expect(catalog.providers.map((p) => [p.id, p.name, p.connected])).toEqual([
      ["self", "self", true],
      ["zeta", "Zeta", true],
      ["alpha", "Alpha", false],
    ]);
    expect(catalog.providers[1].models).toEqual([{ id: "z1", name: "Z One", variants: [] }]);
    expect(catalog.providers[2].models).toEqual([{ id: "a1", name: "a1", variants: [] }]);
    expect(catalog.defaults).toEqual({ zeta: "z1" });
    expect(catalog.unlisted).toEqual(["empty"]);
  });

  it("keeps model-less providers in the configuration's catalogue", async () => {
    fakeSidecar({
      "GET /config/providers": {
        body: { providers: [answer.all.empty, answer.all.alpha], connected: ["alpha"] },
      },
    });
    const catalog = await gateway.config.providers();
    expect(catalog.providers.map((p) => [p.id, p.connected])).toEqual([
      ["alpha", true],
      ["empty", false],
    ]);
  });

  it("counts every provider online when the configuration lists no connected ones", async () => {
    fakeSidecar({ "GET /config/providers": { body: { providers: [answer.all.empty, answer.all.alpha] } } });
    expect((await gateway.config.providers()).providers.every((p) => p.connected)).toBe(true);
  });

  it.each([
    [{ variants: { high: {}, low: {} } }, ["high", "low"]],
    [{ variants: ["fast", { id: "deep" }, { name: "wide" }, { x: 1 }, 7] }, ["fast", "deep", "wide"]],
    [{ variants: "fast" }, []],
  ])("reads model variants of %j", (value, variants) => {
    expect(readProviderModel(value, "key")).toEqual({ id: "key", name: "key", variants });
  });
});

describe("oauth", () => {
  it("puts the provider id in one path segment and leaves out an empty code", async () => {
    const sidecar = fakeSidecar({
      "POST /provider/git%2Fhub/oauth/authorize": {
        body: { url: "https://x", method: "code", instructions: "" },
      },
      "POST /provider/git%2Fhub/oauth/callback": { body: {} },
    });
    expect(await gateway.oauth.start("git/hub", 1, { team: "a" })).toEqual({
      url: "https://x",
      method: "code",
      instructions: "",
    });
    await gateway.oauth.complete("git/hub", 1, "");
    await gateway.oauth.complete("git/hub", 0, "abc");
    expect(sidecar.sent.map((r) => r.body)).toEqual([
      { method: 1, inputs: { team: "a" } },
      { method: 1 },
      { method: 0, code: "abc" },
    ]);
  });

  it("refuses signing out and passes the credential import's error text on", async () => {
    await expect(gateway.oauth.signOut("openai")).rejects.toThrow(
      "Abmelden wird für openai im aktuellen Backend noch nicht unterstützt.",
    );
    vi.mocked(commands.importClaudeCredentials).mockRejectedValueOnce("No Claude credentials found");
    await expect(gateway.oauth.importClaudeCredentials()).rejects.toBe("No Claude credentials found");
    vi.mocked(commands.importClaudeCredentials).mockResolvedValueOnce({} as never);
    await expect(gateway.oauth.importClaudeCredentials()).resolves.toBeUndefined();
  });
});

describe("backup", () => {
  it("reads items and status in either casing", () => {
    expect(readBackupItem({ timestamp_ms: "1000", fileCount: 3, backupPath: "/b", size: "9" })).toEqual({
      timestamp: 1000,
      size: 0,
      file_count: 3,
      path: "/b",
    });
    expect(
      readBackupStatus({ meta: { timestamp: "2025-01-31T00:00:00Z" }, backupPath: "/b", valid: "yes" }),
    ).toEqual({
      last_backup: Date.UTC(2025, 0, 31),
      backup_path: "/b",
      valid: undefined,
      size: undefined,
    });
    expect(readBackupStatus([1, 2])).toEqual({});
  });

  it("sends the folder only when one is given", async () => {
    const sidecar = fakeSidecar({
      "GET /backup/status": { body: {} },
      "GET /backup/status?backupDir=%2Fmy%20backups": { body: { lastBackup: 5 } },
      "POST /backup/now": { body: {} },
    });
    await gateway.backup.status("");
    expect(await gateway.backup.status("/my backups")).toEqual(expect.objectContaining({ last_backup: 5 }));
    await gateway.backup.now();
    await gateway.backup.now("/b");
    expect(sidecar.sent.slice(2).map((r) => r.body)).toEqual([{}, { backupDir: "/b" }]);
  });

  it.each<[string, { body?: unknown; raw?: string }, string | null]>([
    ["a confirmed restore", { body: { success: true } }, null],
    ["a refused restore", { body: { success: false } }, "Restore is not available in this sidecar build"],
    ["an answer without success", { body: {} }, "The sidecar did not confirm the restore"],
    ["success as a text", { body: { success: "true" } }, "The sidecar did not confirm the restore"],
    ["an answer that is not JSON", { raw: "done" }, "The sidecar did not confirm the restore"],
  ])("restores with %s", async (_, answer, failure) => {
    const sidecar = fakeSidecar({ "POST /backup/restore": answer });
    const result = gateway.backup.restore(Date.UTC(2025, 0, 31, 9, 5));
    if (failure === null) await expect(result).resolves.toBeUndefined();
    else await expect(result).rejects.toThrow(failure);
    expect(sidecar.sent[0].body).toEqual({ timestamp: "2025-01-31T09:05:00.000Z" });
  });
});

describe("mcp", () => {
  it("reads a server list keyed by name", async () => {
    fakeSidecar({
      "GET /mcp": {
        body: {
          docs: { status: "connected", tools: ["search", 3] },
          lint: { name: "lint", status: "odd", error: "boom" },
        },
      },
    });
    expect(await gateway.mcp.list()).toEqual([
      { name: "docs", status: "connected", error: undefined, tools: ["search"] },
      { name: "lint", status: "disabled", error: "boom", tools: undefined },
    ]);
    expect(readMcpServer({ status: "needs_auth" }).name).toBe("");
  });

  it("sends a name with a slash as one path segment", async () => {
    const sidecar = fakeSidecar({ "POST /mcp/team%2Fdocs%20v2/connect": { body: {} } });
    await gateway.mcp.connect("team/docs v2");
    expect(sidecar.requests()).toEqual(["POST /mcp/team%2Fdocs%20v2/connect"]);
  });
});

describe("telegram", () => {
  it.each([
    [["p", "m"], { token: "t", chatId: "c", providerID: "p", modelID: "m" }],
    [["p", undefined], { token: "t", chatId: "c" }],
    [["p", ""], { token: "t", chatId: "c" }],
  ] as const)("starts with provider and model %j", async ([providerID, modelID], body) => {
    const sidecar = fakeSidecar({ "POST /telegram/start": { body: {} } });
    await gateway.telegram.start("t", "c", providerID, modelID);
    expect(sidecar.sent[0].body).toEqual(body);
    expect(sidecar.sent[0].headers.has("x-velmora-directory")).toBe(false);
  });
});

describe("git family", () => {
  it("falls back to the body with the directory", async () => {
    const sidecar = fakeSidecar({
      "POST /git/stage": (request) => ({ status: "paths" in (request.body as object) ? 200 : 400 }),
    });
    await gateway.git.stage(["a.ts"], "/repo");
    expect(sidecar.sent.map((r) => r.body)).toEqual([
      { files: ["a.ts"] },
      { paths: ["a.ts"], directory: "/repo" },
    ]);
    expect(sidecar.sent.map((r) => r.headers.get("x-velmora-directory"))).toEqual(["/repo", "/repo"]);
  });

  it("asks for the log with the encoded path and a default limit", async () => {
    const sidecar = fakeSidecar({ "GET /git/log?path=%2Fmy%20repo&limit=20": { body: [{ hash: "h" }] } });
    expect(await gateway.git.log("/my repo")).toEqual([{ hash: "h" }]);
    expect(sidecar.sent).toHaveLength(1);
  });
});

it("remote family starts with the port only when given", async () => {
  const sidecar = fakeSidecar({
    "POST /rc/start": { body: {} },
    "GET /rc/sessions": { body: { not: "a list" } },
  });
  await gateway.remote.start("local");
  await gateway.remote.start("remote", 8443);
  expect(sidecar.sent.map((r) => r.body)).toEqual([{ mode: "local" }, { mode: "remote", port: 8443 }]);
  expect(await gateway.remote.listSessions()).toEqual([]);
});
