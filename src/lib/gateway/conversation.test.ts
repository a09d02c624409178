import { fakeSidecar } from "../../test/fakeSidecar";
import { readHost, readSchedule, readTask, readWatcher } from "./agent";
import { gateway, workflow } from "./index";
import { readKnowledgeEntry } from "./knowledge";
import { partsToText, partsToTools, readWorkflowStatus, type Attachment, type MessagePart } from "./session";

afterEach(() => vi.unstubAllGlobals());

describe("readers", () => {
  it("read tasks in either casing, with numbers as texts", () => {
    const created = Date.UTC(2025, 0, 31, 9, 5);
    expect(
      readTask({
        id: "t1",
        description: "d",
        status: "running",
        session_id: "s",
        created_at: "1000",
        started_at: 2000,
      }),
    ).toEqual(
      expect.objectContaining({ status: "running", session_id: "s", created_at: 1000, started_at: 2000 }),
    );
    expect(
      readTask({
        id: "t2",
        sessionID: "s2",
        createdAt: "2025-01-31T09:05:00Z",
        completedAt: "3000",
        cost: "1",
      }),
    ).toEqual(
      expect.objectContaining({
        status: "pending",
        session_id: "s2",
        created_at: created,
        completed_at: 3000,
      }),
    );
    expect(readTask({ cost: "1" }).cost).toBeUndefined();
  });

  it("give a task without any creation time the time of reading", () => {
    vi.useFakeTimers({ now: 5_000 });
    expect(readTask({ id: "t" }).created_at).toBe(5_000);
    vi.useRealTimers();
  });

  it.each([
    [
      { name: "nightly", cron: "0 3 * * *" },
      { id: "nightly", description: "nightly", enabled: true },
    ],
    [
      { id: "s", enabled: false, lastRun: "10", next_run: 20 },
      { id: "s", enabled: false, last_run: 10, next_run: 20 },
    ],
  ])("read schedule %j", (value, expected) => {
    expect(readSchedule(value)).toEqual(expect.objectContaining(expected));
  });

  it.each([
    [
      { name: "w", file: "/etc/hosts" },
      { id: "w", path: "/etc/hosts", description: "w", enabled: true },
    ],
    [
      { id: "u", url: "http://x" },
      { path: "http://x", description: "" },
    ],
    [
      { id: "c", command: "make", lastTriggered: "7" },
      { path: "make", last_triggered: 7 },
    ],
  ])("read watcher %j", (value, expected) => {
    expect(readWatcher(value)).toEqual(expect.objectContaining(expected));
  });

  it("reads hosts falling back on the host name", () => {
    expect(readHost({ host: "build.local", user: "ci", port: "22" })).toEqual({
      id: "build.local",
      name: "build.local",
      host: "build.local",
      user: "ci",
      port: undefined,
    });
  });

  it.each([
    [
      { phase: "review", status: "blocked", turnCount: "3", lastReason: "r", maxTurns: 9 },
      { phase: "review", status: "blocked", turn_count: 3, last_reason: "r", max_turns: 9, iterations: 0 },
    ],
    [
      { phase: "deploy", status: "paused", evaluator_reason: "e", iterations: "2", maxIterations: 4 },
      { phase: "plan", status: undefined, last_reason: "e", iterations: 2, max_iterations: 4 },
    ],
  ])("read workflow status %j", (value, expected) => {
    expect(readWorkflowStatus(value)).toEqual(expect.objectContaining(expected));
  });

  it("reads a learnt workflow without id or text from its pattern", () => {
    expect(
      readKnowledgeEntry({ pattern: "run tests first", lastSeen: "2025-01-31", count: 3 }, "workflow"),
    ).toEqual({
      id: "workflow:run tests first",
      text: "run tests first",
      type: "workflow",
      source: undefined,
      created: Date.UTC(2025, 0, 31),
      done: undefined,
      count: 3,
      kind: undefined,
    });
  });
});

describe("session family", () => {
  it("lists with the query in order and the directory as header and query", async () => {
    const sidecar = fakeSidecar({
      "GET /session?limit=10&directory=%2Fw%20x&search=bug&roots=true&scope=project": {
        body: [{ id: "s1" }],
      },
      "GET /experimental/session?roots=false": { body: [] },
    });
    expect(
      await gateway.session.list({
        limit: 10,
        directory: "/w x",
        search: "bug",
        roots: true,
        scope: "project",
      }),
    ).toEqual([{ id: "s1" }]);
    await gateway.session.global({ limit: 0, roots: false });
    expect(sidecar.sent[0].headers.get("x-velmora-directory")).toBe("/w x");
    expect(sidecar.sent[1].headers.has("x-velmora-directory")).toBe(false);
  });

  it("sends only the given fields when updating", async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const sidecar = fakeSidecar({ "PATCH /session/s1": { body: { id: "s1" } } });
    await gateway.session.update("s1", { title: "New" });
    await gateway.session.update("s1", { archive: false });
    await gateway.session.update("s1", { archive: true }, { directory: "/w" });
    vi.useRealTimers();
    expect(sidecar.sent.map((r) => r.body)).toEqual([
      { title: "New" },
      { time: { archived: null } },
      { time: { archived: 1_700_000_000_000 } },
    ]);
    expect(sidecar.sent[2].headers.get("x-velmora-directory")).toBe("/w");
  });

  it.each([
    ["a bare list", [{ info: { id: "m" }, parts: [] }], 1],
    ["an object with items", { items: [{ info: { id: "m" }, parts: [] }] }, 1],
    ["anything else", { messages: [] }, 0],
  ])("reads messages from %s", async (_, body, count) => {
    fakeSidecar({ "GET /session/s1/message": { body } });
    expect(await gateway.session.messages("s1")).toHaveLength(count);
  });

  const image: Attachment = {
    id: "a",
    type: "image",
    name: "shot.png",
    mimeType: "",
    data: "data:image/png;base64,AA",
  };

  it.each([
    [
      { content: "  hello  ", attachments: [image] },
      {
        parts: [
          { type: "text", text: "hello" },
          { type: "file", mime: "image/png", filename: "shot.png", url: image.data },
        ],
      },
    ],
    [
      { content: " ", attachments: [{ ...image, type: "file" as const, name: "a.txt" }] },
      { parts: [{ type: "file", mime: "text/plain", filename: "a.txt", url: image.data }] },
    ],
    [
      { content: "", mode: "plan" as const },
      { agent: "plan", parts: [] },
    ],
    [
      { content: "x", provider: "anthropic", model: "anthropic/sonnet" },
      { model: { providerID: "anthropic", modelID: "sonnet" }, parts: [{ type: "text", text: "x" }] },
    ],
    [
      { content: "x", provider: "openai", model: "anthropic/sonnet" },
      { model: { providerID: "openai", modelID: "anthropic/sonnet" }, parts: [{ type: "text", text: "x" }] },
    ],
    [{ content: "x", provider: "anthropic" }, { parts: [{ type: "text", text: "x" }] }],
    [{ content: "x", model: "sonnet" }, { parts: [{ type: "text", text: "x" }] }],
  ])("streams a prompt %j as %j", async (request, expected) => {
    const sidecar = fakeSidecar({ "POST /session/s1/message": { raw: 'data: {"delta":"hi"}\n\n' } });
    const reader = await gateway.session.streamPrompt("s1", { ...request, directory: "/w" });
    await reader.cancel();
    expect(sidecar.sent[0].body).toEqual(expected);
    expect(Object.keys(sidecar.sent[0].body as object)).toEqual(Object.keys(expected));
    expect(sidecar.sent[0].headers.get("x-velmora-directory")).toBe("/w");
  });

  it("creates and forks with empty bodies when nothing is given", async () => {
    const sidecar = fakeSidecar({
      "POST /session": { body: { id: "n" } },
      "POST /session/s1/fork": { body: { id: "f" } },
    });
    await gateway.session.create();
    await gateway.session.create({ title: "T", directory: "/w" });
    await gateway.session.fork("s1");
    await gateway.session.fork("s1", "m3");
    expect(sidecar.sent.map((r) => r.body)).toEqual([{}, { title: "T" }, {}, { messageID: "m3" }]);
  });

  it("joins text parts and picks tool parts", () => {
    const parts = [
      { type: "text", text: "a" },
      { type: "tool", tool: "bash" },
      { type: "text", text: 3 },
      { type: "text", text: "b" },
    ] as MessagePart[];
    expect(partsToText(parts)).toBe("a\n\nb");
    expect(partsToTools(parts)).toEqual([{ type: "tool", tool: "bash" }]);
  });
});

describe("workflow status", () => {
  it("falls back to the agent route and reads the answer", async () => {
    const sidecar = fakeSidecar({
      "GET /agent/workflow/s1": { body: { id: "w", phase: "test", iterations: 1 } },
    });
    expect(await workflow.status("s1")).toEqual(
      expect.objectContaining({ id: "w", phase: "test", iterations: 1 }),
    );
    expect(sidecar.requests()).toEqual(["GET /session/s1/workflow", "GET /agent/workflow/s1"]);
  });

  it("gives null when both routes fail", async () => {
    fakeSidecar({ "GET /agent/workflow/s1": { status: 500 } });
    expect(await workflow.status("s1")).toBeNull();
  });
});

describe("agent family", () => {
  it("reads an agent list keyed by name and drops nameless entries", async () => {
    fakeSidecar({
      "GET /agent": {
        body: {
          build: { name: "build", mode: "primary" },
          x: { mode: "subagent" },
          plan: { name: "plan", mode: "odd", hidden: "no" },
        },
      },
    });
    expect(await gateway.agent.list()).toEqual([
      { name: "build", description: undefined, mode: "primary", native: undefined, hidden: undefined },
      { name: "plan", description: undefined, mode: "primary", native: undefined, hidden: undefined },
    ]);
  });

  it("tries the plural route first, then the singular", async () => {
    const sidecar = fakeSidecar({ "GET /agent/schedule": { body: [{ id: "s", cron: "* * * * *" }] } });
    expect(await gateway.agent.listSchedules()).toEqual([expect.objectContaining({ id: "s" })]);
    expect(sidecar.requests()).toEqual(["GET /agent/schedules", "GET /agent/schedule"]);
  });

  it("fails with the second route's error when both fail", async () => {
    fakeSidecar({ "GET /agent/schedules": { status: 500 } });
    await expect(gateway.agent.listSchedules()).rejects.toThrow("Sidecar 404: Not Found for /agent/schedule");
  });

  it("stops at the first route that answers", async () => {
    const sidecar = fakeSidecar({
      "GET /agent/hosts": { body: [] },
      "GET /agent/host": { body: [{ id: "h" }] },
    });
    expect(await gateway.agent.listHosts()).toEqual([]);
    expect(sidecar.requests()).toEqual(["GET /agent/hosts"]);
  });

  it("hands the caller's signal to every list request, candidates included", async () => {
    fakeSidecar({ "GET /agent/tasks": { body: [] }, "GET /agent/watcher": { body: [] } });
    const fetchFake = vi.mocked(fetch);
    const controller = new AbortController();
    await gateway.agent.listTasks({ signal: controller.signal });
    await gateway.agent.listWatchers({ signal: controller.signal });
    expect(fetchFake.mock.calls.map(([, init]) => init?.signal)).toEqual([
      controller.signal,
      controller.signal,
      controller.signal,
    ]);
  });

  it("names a schedule by its description", async () => {
    const sidecar = fakeSidecar({ "POST /agent/schedule": { body: { id: "s" } } });
    await gateway.agent.createSchedule({ cron: "0 3 * * *", description: "Nightly" });
    expect(sidecar.sent[0].body).toEqual({ name: "Nightly", cron: "0 3 * * *", description: "Nightly" });
  });
});

describe("knowledge family", () => {
  it("joins the groups and sorts newest first, keeping ties in group order", async () => {
    fakeSidecar({
      "GET /knowledge": {
        body: {
          decisions: [
            { id: "d1", text: "old", created: 1 },
            { id: "d2", text: "tie", created: 5 },
          ],
          preferences: { p1: { id: "p1", text: "tie too", created: "5" } },
          todos: [{ id: "t1", text: "new", created: 9, done: false }],
          errors: "none",
        },
      },
    });
    const entries = await gateway.knowledge.list();
    expect(entries.map((e) => [e.id, e.type])).toEqual([
      ["t1", "todo"],
      ["d2", "decision"],
      ["p1", "preference"],
      ["d1", "decision"],
    ]);
  });

  it("reads the forget message and the system prompt, empty when missing", async () => {
    const sidecar = fakeSidecar({
      "POST /knowledge/forget": { body: { message: "Kein passender Eintrag" } },
      "GET /knowledge/system-prompt": { body: { content: 42 } },
      "POST /knowledge/remember": { body: {} },
    });
    expect(await gateway.knowledge.forget({ id: "x", text: "y" })).toBe("Kein passender Eintrag");
    expect(await gateway.knowledge.systemPrompt()).toBe("");
    await gateway.knowledge.remember("use pnpm");
    expect(sidecar.sent[2].body).toEqual({ text: "use pnpm", type: "decision" });
  });
});

it("health fails on a body that is not JSON", async () => {
  fakeSidecar({ "GET /global/health": { raw: "ok" } });
  await expect(gateway.global.health()).rejects.toThrow();
});
