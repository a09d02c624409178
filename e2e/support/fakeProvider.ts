/// <reference types="node" />
// An OpenAI-compatible model provider on loopback for page tests: it lists its models and
// answers every chat completion with the next scripted reply, streamed in pieces, and records
// what it was sent. A reply can hold back its pieces until the test releases them.
import { createServer, type IncomingMessage, type Server } from "node:http";
import { listenOnLoopback } from "./loopback.js";

export interface ScriptedReply {
  /** Text pieces, each sent as one streamed chunk. */
  pieces?: string[];
  /** Milliseconds before each piece but the first. */
  gapMs?: number;
  /** An error status answered instead of a stream. */
  status?: number;
  /** Pieces sent before the reply waits for `release()`. */
  holdAfter?: number;
  /** Streamed tool calls (OpenAI function calling), sent after the pieces. */
  toolCalls?: { id: string; name: string; arguments: string }[];
  /** A cost reported with the usage, as some providers do. */
  cost?: number;
}

export interface SeenRequest {
  path: string;
  headers: IncomingMessage["headers"];
  body: unknown;
}

export class FakeProvider {
  readonly requests: SeenRequest[] = [];
  models = ["fake-model", "fake-model-large"];
  /** How late the model list is answered, in milliseconds. */
  modelsLateMs = 0;
  private replies: ScriptedReply[] = [];
  private fallback: ScriptedReply = { pieces: ["Hello from the fake provider."] };
  private held: (() => void)[] = [];
  private holding: (() => void)[] = [];
  /** When each completion's first piece was written, in milliseconds since the epoch. */
  readonly firstPieceAt: number[] = [];
  /** When each completion's last piece was written, in milliseconds since the epoch. */
  readonly lastPieceAt: number[] = [];

  private constructor(
    private readonly server: Server,
    readonly port: number,
  ) {}

  static async start(): Promise<FakeProvider> {
    const holder: { provider?: FakeProvider } = {};
    const server = createServer((request, response) => void holder.provider!.answer(request, response));
    const port = await listenOnLoopback(server);
    holder.provider = new FakeProvider(server, port);
    return holder.provider;
  }

  /** The base URL a provider entry names, with "/v1" like the real ones. */
  get baseURL(): string {
    return `http://127.0.0.1:${this.port}/v1`;
  }

  /** Queues replies for the next completions; after them every completion gets `fallback`. */
  script(...replies: ScriptedReply[]): void {
    this.replies.push(...replies);
  }

  setFallback(reply: ScriptedReply): void {
    this.fallback = reply;
  }

  /** Chat-completion requests seen so far. */
  get completions(): SeenRequest[] {
    return this.requests.filter((seen) => seen.path.endsWith("/chat/completions"));
  }

  /** Lets every held reply go on. */
  release(): void {
    for (const resume of this.held.splice(0)) resume();
  }

  /** Resolves once a reply is holding back its pieces. */
  whenHeld(): Promise<void> {
    if (this.held.length > 0) return Promise.resolve();
    return new Promise((done) => this.holding.push(done));
  }

  async close(): Promise<void> {
    this.release();
    this.server.closeAllConnections();
    await new Promise<void>((done) => this.server.close(() => done()));
  }

  private async answer(request: IncomingMessage, response: import("node:http").ServerResponse) {
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const text = Buffer.concat(chunks).toString("utf8");
    let body: unknown = text;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      // Recorded as text.
    }
    const path = new URL(request.url ?? "/", "http://x").pathname;
    this.requests.push({ path, headers: request.headers, body });

    if (request.method === "GET" && path.endsWith("/models")) {
      if (this.modelsLateMs > 0) await new Promise((done) => setTimeout(done, this.modelsLateMs));
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(
        JSON.stringify({ object: "list", data: this.models.map((id) => ({ id, object: "model" })) }),
      );
      return;
    }
    if (!path.endsWith("/chat/completions")) {
      response.writeHead(404, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ error: { message: "not found" } }));
      return;
    }
    const reply = this.replies.shift() ?? this.fallback;
    if (reply.status && reply.status >= 400) {
      response.writeHead(reply.status, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ error: { message: `scripted failure ${reply.status}` } }));
      return;
    }
    response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    const send = (payload: unknown) => response.write(`data: ${JSON.stringify(payload)}\n\n`);
    const pieces = reply.pieces ?? [];
    for (let index = 0; index < pieces.length; index++) {
      if (index > 0 && index === reply.holdAfter) {
        await new Promise<void>((done) => {
          this.held.push(done);
          for (const notify of this.holding.splice(0)) notify();
        });
      } else if (index > 0 && reply.gapMs) {
        await new Promise((done) => setTimeout(done, reply.gapMs));
      }
      if (response.destroyed) return;
      if (index === 0) this.firstPieceAt.push(Date.now());
      send({
        id: "c1",
        object: "chat.completion.chunk",
        choices: [{ index: 0, delta: { content: pieces[index] } }],
      });
      if (index === pieces.length - 1) this.lastPieceAt.push(Date.now());
    }
    (reply.toolCalls ?? []).forEach((call, index) =>
      send({
        id: "c1",
        object: "chat.completion.chunk",
        choices: [
          {
            index: 0,
            delta: {
              tool_calls: [
                {
                  index,
                  id: call.id,
                  type: "function",
                  function: { name: call.name, arguments: call.arguments },
                },
              ],
            },
          },
        ],
      }),
    );
    const finish = reply.toolCalls?.length ? "tool_calls" : "stop";
    send({
      id: "c1",
      object: "chat.completion.chunk",
      choices: [{ index: 0, delta: {}, finish_reason: finish }],
    });
    send({
      id: "c1",
      object: "chat.completion.chunk",
      choices: [],
      usage: {
        prompt_tokens: 11,
        completion_tokens: 7,
        total_tokens: 18,
        ...(reply.cost === undefined ? {} : { cost: reply.cost }),
      },
    });
    response.end("data: [DONE]\n\n");
  }
}
