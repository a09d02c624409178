// The gateway against the real sidecar over real HTTP: what the interface sends must be what
// the sidecar reads, and what it answers must read into the interface's records.
/// <reference types="node" />
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Sidecar } from "../../../e2e/support/sidecar";
import { api } from "../sidecar";
import { gateway, workflow } from "./index";

let sidecar: Sidecar;
// Sessions are made in existing folders, which the sidecar keeps in canonical form.
const folders = realpathSync(mkdtempSync(join(tmpdir(), "velmora-contract-")));

function folder(name: string): string {
  const path = join(folders, name);
  mkdirSync(path, { recursive: true });
  return path;
}

beforeAll(async () => {
  sidecar = await Sidecar.start();
}, 90_000);

afterAll(async () => {
  await sidecar?.dispose();
  rmSync(folders, { recursive: true, force: true });
});

beforeEach(() => {
  window.__VELMORA__ = {
    serverURL: sidecar.url,
    username: sidecar.username,
    password: sidecar.password,
    platform: "desktop-command",
  };
});

afterEach(() => {
  delete window.__VELMORA_INTERNALS__;
});

describe("request layer", () => {
  it("is healthy with the shell's credentials", async () => {
    const health = await gateway.global.health();
    expect(health.healthy).toBe(true);
  });

  it("is refused with a wrong password after asking the shell twice", async () => {
    const wrong = { ...window.__VELMORA__, password: "not-the-password" };
    window.__VELMORA__ = wrong;
    const pull = vi.fn(async () => wrong);
    window.__VELMORA_INTERNALS__ = { invoke: pull } as never;
    await expect(api("/global/health")).rejects.toThrow("Sidecar 401: Unauthorized for /global/health");
    expect(pull).toHaveBeenCalledTimes(2);
  });

  it("names the status of an unknown route", async () => {
    await expect(api("/no/such/route")).rejects.toThrow("Sidecar 404: Not Found for /no/such/route");
  });
});

describe("session family", () => {
  it("creates, reads, renames, archives and removes a session in a directory", async () => {
    // Beyond Latin-1 and with a "%": the header carries it percent-encoded.
    const directory = folder("zoë 项目 100%41");
    const created = await gateway.session.create({ title: "Contract", directory });
    expect(created.id).toEqual(expect.any(String));
    expect(created.directory).toBe(directory);
    expect(created.project?.worktree).toBe(directory);

    const listed = await gateway.session.list({ directory });
    expect(listed.map((s) => s.id)).toContain(created.id);
    expect((await gateway.session.global({})).map((s) => s.id)).toContain(created.id);

    expect((await gateway.session.get(created.id, { directory })).title).toBe("Contract");
    expect((await gateway.session.update(created.id, { title: "Renamed" }, { directory })).title).toBe(
      "Renamed",
    );
    const archived = await gateway.session.update(created.id, { archive: true }, { directory });
    expect(archived.time?.archived ?? archived.archived).toBeTruthy();
    const restored = await gateway.session.update(created.id, { archive: false }, { directory });
    expect(restored.time?.archived ?? null).toBeNull();

    expect(await gateway.session.messages(created.id, { directory })).toEqual([]);
    const fork = await gateway.session.fork(created.id, undefined, { directory });
    expect(fork.id).not.toBe(created.id);
    await gateway.session.abort(created.id, { directory });

    await gateway.session.remove(created.id, { directory });
    await gateway.session.remove(fork.id, { directory });
    await expect(gateway.session.get(created.id)).rejects.toThrow(
      `Sidecar 404: Session not found: ${created.id} for /session/${created.id}`,
    );
  });

  it("lists only the sessions of the asked directory", async () => {
    const mine = await gateway.session.create({ directory: folder("a") });
    const other = await gateway.session.create({ directory: folder("b") });
    const ids = (await gateway.session.list({ directory: folder("a") })).map((s) => s.id);
    expect(ids).toContain(mine.id);
    expect(ids).not.toContain(other.id);
  });

  it("reads a session's workflow as a status or null, never failing", async () => {
    const created = await gateway.session.create({});
    const status = await workflow.status(created.id);
    if (status !== null) expect(status.phase).toEqual(expect.any(String));
    expect(await workflow.status("no-such-session")).toBeNull();
  });
});

describe("agent family", () => {
  it("lists the primary agents", async () => {
    const agents = await gateway.agent.list();
    const primary = agents
      .filter((agent) => agent.mode === "primary" && !agent.hidden)
      .map((agent) => agent.name);
    expect(primary).toEqual(expect.arrayContaining(["plan", "build"]));
  });
});

describe("knowledge family", () => {
  it("remembers, lists and forgets an entry", async () => {
    await gateway.knowledge.remember("Contract tests use the real sidecar", "preference");
    const entry = (await gateway.knowledge.list()).find(
      (e) => e.text === "Contract tests use the real sidecar",
    );
    expect(entry).toEqual(expect.objectContaining({ type: "preference" }));
    expect(entry!.kind).toBeUndefined();
    expect(await gateway.knowledge.forget({ id: entry!.id, text: entry!.text })).toEqual(expect.any(String));
    expect((await gateway.knowledge.list()).some((e) => e.id === entry!.id)).toBe(false);
    expect(await gateway.knowledge.forget({ id: "none", text: "nothing like this" })).toMatch(
      /^Kein passender/,
    );
    expect(await gateway.knowledge.systemPrompt()).toEqual(expect.any(String));
  });
});

describe("configuration and providers", () => {
  it("patches the configuration and reads it back", async () => {
    const updated = await gateway.config.update({ character: "standard" });
    expect(updated.character).toBe("standard");
    expect((await gateway.config.get()).character).toBe("standard");
  });

  it("reads both provider catalogues", async () => {
    const catalog = await gateway.provider.catalog();
    for (const provider of catalog.providers) expect(provider.models.length).toBeGreaterThan(0);
    const configured = await gateway.config.providers();
    expect(configured.providers.length).toBeGreaterThanOrEqual(catalog.providers.length);
    expect(typeof (await gateway.provider.auth())).toBe("object");
  });
});

describe("streamed prompt", () => {
  let model: Server;
  let modelURL = "";
  const seen: { messages: { role: string; content: unknown }[]; model: string }[] = [];

  // A model server of the user's own, speaking the chat-completions stream.
  beforeAll(async () => {
    model = createServer((request, response) => {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        seen.push(JSON.parse(body));
        response.writeHead(200, { "Content-Type": "text/event-stream" });
        for (const piece of ["Hel", "lo"]) {
          response.write(
            `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`,
          );
        }
        response.end("data: [DONE]\n\n");
      });
    });
    await new Promise<void>((done) => model.listen(0, "127.0.0.1", done));
    const address = model.address();
    modelURL = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}/v1`;
  });

  afterAll(() => new Promise<void>((done) => model.close(() => done())));

  async function readReply(reader: ReadableStreamDefaultReader<Uint8Array>): Promise<string> {
    const decoder = new TextDecoder();
    let buffer = "";
    let reply = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split("\n");
      buffer = lines.pop() ?? "";
      for (const line of lines) {
        if (!line.startsWith("data: ")) continue;
        const chunk = JSON.parse(line.slice(6));
        const piece = typeof chunk.text === "string" ? chunk.text : (chunk.delta ?? chunk.part?.text);
        if (typeof piece === "string") reply += piece;
      }
    }
    return reply;
  }

  it("sends the prompt with its attachment to the chosen model and stores both messages", async () => {
    await gateway.config.update({ provider: { openai: { options: { baseURL: modelURL } } } });
    const directory = folder("stream");
    const session = await gateway.session.create({ directory });
    const reader = await gateway.session.streamPrompt(session.id, {
      content: "  Summarise the notes  ",
      provider: "openai",
      model: "openai/gpt-4o-mini",
      mode: "build",
      attachments: [{ id: "a", type: "file", name: "notes.txt", mimeType: "", data: "buy milk" }],
      directory,
    });
    expect(await readReply(reader)).toBe("Hello");

    expect(seen.at(-1)?.model).toBe("gpt-4o-mini");
    const sent = JSON.stringify(seen.at(-1)?.messages);
    expect(sent).toContain("Summarise the notes");
    expect(sent).toContain("buy milk");

    const messages = await gateway.session.messages(session.id, { directory });
    expect(messages.map((m) => m.info.role)).toEqual(["user", "assistant"]);
    expect(
      messages[1].parts
        .filter((part) => part.type === "text")
        .map((part) => part.text)
        .join(""),
    ).toBe("Hello");
  });
});
