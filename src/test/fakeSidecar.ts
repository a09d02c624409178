// A stand-in for the sidecar's HTTP API in unit tests: routes by method and path (query
// included) and records every request the gateway sends.
export interface SentRequest {
  method: string;
  path: string;
  body: unknown;
  headers: Headers;
}

type Answer = { status?: number; body?: unknown; raw?: string };
type Route = Answer | ((request: SentRequest) => Answer);

export const SERVER_URL = "http://127.0.0.1:4100";

const STATUS_TEXT: Record<number, string> = {
  200: "OK",
  400: "Bad Request",
  404: "Not Found",
  500: "Internal Server Error",
};

export function fakeSidecar(routes: Record<string, Route>) {
  const sent: SentRequest[] = [];
  const fetchFake = vi.fn(async (url: string | URL | Request, init: RequestInit = {}) => {
    const path = String(url).slice(SERVER_URL.length);
    const method = (init.method ?? "GET").toUpperCase();
    const text = typeof init.body === "string" ? init.body : undefined;
    const request = {
      method,
      path,
      body: text === undefined ? undefined : JSON.parse(text),
      headers: new Headers(init.headers),
    };
    sent.push(request);
    const route = routes[`${method} ${path}`];
    const answer = typeof route === "function" ? route(request) : (route ?? { status: 404 });
    const status = answer.status ?? 200;
    const payload = answer.raw ?? JSON.stringify(answer.body ?? {});
    return new Response(payload, { status, statusText: STATUS_TEXT[status] ?? "" });
  });
  window.__VELMORA__ = {
    serverURL: SERVER_URL,
    username: "velmora",
    password: "pw",
    platform: "desktop-command",
  };
  vi.stubGlobal("fetch", fetchFake);
  return { sent, requests: () => sent.map((r) => `${r.method} ${r.path}`) };
}
