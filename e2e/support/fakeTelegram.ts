/// <reference types="node" />
// A Telegram Bot API on loopback for page tests: getMe, long-polled getUpdates and
// sendMessage for one bot token; any other token is refused as Telegram refuses it. It records
// the messages sent and the paths asked for.
import { createServer, type Server, type ServerResponse } from "node:http";
import { listenOnLoopback } from "./loopback.js";

export const FAKE_BOT_TOKEN = "123456789:AAFakeTokenForThePageTests_0123456789";

export interface SentMessage {
  chatId: string;
  text: string;
}

export class FakeTelegram {
  readonly sent: SentMessage[] = [];
  readonly paths: string[] = [];
  private updates: unknown[] = [];
  private nextUpdate = 1;
  private waiting: (() => void)[] = [];

  private constructor(
    private readonly server: Server,
    readonly port: number,
  ) {}

  static async start(): Promise<FakeTelegram> {
    const holder: { fake?: FakeTelegram } = {};
    const server = createServer((request, response) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on(
        "end",
        () => void holder.fake!.answer(request.url ?? "/", Buffer.concat(chunks).toString(), response),
      );
    });
    const port = await listenOnLoopback(server);
    holder.fake = new FakeTelegram(server, port);
    return holder.fake;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** A message of a person in `chatId`, handed out by the next poll. */
  push(chatId: number, text: string): void {
    this.updates.push({
      update_id: this.nextUpdate++,
      message: {
        message_id: this.nextUpdate,
        from: { id: 555, is_bot: false, first_name: "Ada" },
        chat: { id: chatId, type: "private" },
        date: 1700000000,
        text,
      },
    });
    this.wake();
  }

  async close(): Promise<void> {
    this.wake();
    this.server.closeAllConnections();
    await new Promise<void>((done) => this.server.close(() => done()));
  }

  private wake() {
    for (const done of this.waiting.splice(0)) done();
  }

  private async answer(target: string, body: string, response: ServerResponse) {
    const path = new URL(target, this.url).pathname;
    this.paths.push(path);
    const reply = (status: number, value: unknown) => {
      if (response.destroyed) return;
      response.writeHead(status, { "Content-Type": "application/json" });
      response.end(JSON.stringify(value));
    };
    const prefix = `/bot${FAKE_BOT_TOKEN}/`;
    if (!path.startsWith(prefix))
      return reply(401, { ok: false, error_code: 401, description: "Unauthorized" });
    let params: Record<string, unknown> = {};
    try {
      params = body ? (JSON.parse(body) as Record<string, unknown>) : {};
    } catch {
      return reply(400, { ok: false, error_code: 400, description: "Bad Request: bad JSON" });
    }
    const method = path.slice(prefix.length);
    if (method === "getMe") {
      return reply(200, {
        ok: true,
        result: { id: 424242, is_bot: true, first_name: "Velmora", username: "velmora_page_bot" },
      });
    }
    if (method === "getUpdates") {
      const offset = Number(params.offset ?? 0);
      const timeout = Number(params.timeout ?? 0);
      const id = (update: unknown) => (update as { update_id: number }).update_id;
      if (offset < 0) this.updates = this.updates.slice(offset);
      else this.updates = this.updates.filter((update) => id(update) >= offset);
      if (this.updates.length === 0 && timeout > 0) {
        await new Promise<void>((done) => {
          const timer = setTimeout(done, timeout * 1000);
          this.waiting.push(() => {
            clearTimeout(timer);
            done();
          });
        });
      }
      return reply(200, { ok: true, result: this.updates });
    }
    if (method === "sendMessage") {
      this.sent.push({ chatId: String(params.chat_id), text: String(params.text ?? "") });
      return reply(200, { ok: true, result: { message_id: this.nextUpdate++, text: params.text } });
    }
    return reply(404, { ok: false, error_code: 404, description: "Not Found" });
  }
}
