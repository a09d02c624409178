/// <reference types="node" />
// An OAuth authorization server on loopback for page tests: /authorize issues a one-time code
// bound to the PKCE challenge and redirects back with it and the state; /token exchanges a code
// only for the verifier of that challenge. /show-code is where a "code" sign-in lands.
import { createHash, randomUUID } from "node:crypto";
import { createServer, type Server } from "node:http";
import { listenOnLoopback } from "./loopback.js";

interface Grant {
  challenge: string;
  redirectURI: string;
  used: boolean;
}

export class FakeOAuth {
  /** Each exchange's form fields, in order. */
  readonly tokenRequests: Record<string, string>[] = [];
  /** Each authorization's query, in order. */
  readonly authorizations: Record<string, string>[] = [];
  /** The access token issued last. */
  accessToken = "";
  private readonly grants = new Map<string, Grant>();

  private constructor(
    private readonly server: Server,
    readonly port: number,
  ) {}

  static async start(): Promise<FakeOAuth> {
    const holder: { fake?: FakeOAuth } = {};
    const server = createServer((request, response) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        const [status, headers, body] = holder.fake!.answer(
          request.method ?? "GET",
          request.url ?? "/",
          Buffer.concat(chunks).toString("utf8"),
        );
        response.writeHead(status, headers);
        response.end(body);
      });
    });
    const port = await listenOnLoopback(server);
    holder.fake = new FakeOAuth(server, port);
    return holder.fake;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** What a browser does with the authorization URL: the code and state it is sent back with. */
  async visit(authorizationURL: string): Promise<{ code: string; state: string }> {
    const response = await fetch(authorizationURL, { redirect: "manual" });
    const location = new URL(response.headers.get("location") ?? "", this.url);
    return { code: location.searchParams.get("code") ?? "", state: location.searchParams.get("state") ?? "" };
  }

  async close(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise<void>((done) => this.server.close(() => done()));
  }

  private answer(method: string, target: string, body: string): [number, Record<string, string>, string] {
    const url = new URL(target, this.url);
    const json = (status: number, value: unknown): [number, Record<string, string>, string] => [
      status,
      { "Content-Type": "application/json" },
      JSON.stringify(value),
    ];
    if (method === "GET" && url.pathname === "/authorize") {
      const query = Object.fromEntries(url.searchParams);
      this.authorizations.push(query);
      if (query.code_challenge_method !== "S256" || !query.code_challenge || !query.redirect_uri)
        return json(400, { error: "invalid_request" });
      const code = randomUUID();
      this.grants.set(code, {
        challenge: query.code_challenge,
        redirectURI: query.redirect_uri,
        used: false,
      });
      const back = new URL(query.redirect_uri);
      back.searchParams.set("code", code);
      back.searchParams.set("state", query.state ?? "");
      return [302, { Location: back.toString() }, ""];
    }
    if (method === "GET" && url.pathname === "/show-code") {
      return [200, { "Content-Type": "text/plain" }, url.searchParams.get("code") ?? ""];
    }
    if (method === "POST" && url.pathname === "/token") {
      const form = Object.fromEntries(new URLSearchParams(body));
      this.tokenRequests.push(form);
      const grant = this.grants.get(form.code ?? "");
      const verified =
        grant !== undefined &&
        !grant.used &&
        grant.redirectURI === form.redirect_uri &&
        createHash("sha256")
          .update(form.code_verifier ?? "")
          .digest("base64url") === grant.challenge;
      if (!verified)
        return json(400, { error: "invalid_grant", error_description: "code or verifier mismatch" });
      grant.used = true;
      this.accessToken = `access-${randomUUID()}`;
      return json(200, {
        access_token: this.accessToken,
        refresh_token: `refresh-${randomUUID()}`,
        token_type: "Bearer",
        expires_in: 3600,
      });
    }
    return json(404, { error: "not_found" });
  }
}
