import { api, directoryHeader, isUpdaterEnabled, resolveConfig, streamingFetch } from "./sidecar";
import { invoke, isDesktop } from "./native/core";

vi.mock("./native/core", () => ({ invoke: vi.fn(), isDesktop: vi.fn() }));

const invokeMock = vi.mocked(invoke);
const desktopMock = vi.mocked(isDesktop);
const fetchMock = vi.fn<typeof fetch>();

const SHELL_ANSWER = {
  serverURL: "http://127.0.0.1:4100",
  username: "velmora",
  password: "secret",
  platform: "desktop-command",
};

function reply(status: number, body: unknown = {}, statusText = ""): Response {
  return new Response(JSON.stringify(body), { status, statusText });
}

function sentHeaders(call = 0): Headers {
  return fetchMock.mock.calls[call][1]!.headers as Headers;
}

beforeEach(() => {
  vi.stubGlobal("fetch", fetchMock);
  fetchMock.mockReset();
  invokeMock.mockReset();
  desktopMock.mockReset().mockReturnValue(true);
  window.__VELMORA__ = { updaterEnabled: true, wsl: false, platform: "desktop-command" };
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("resolveConfig", () => {
  it("pulls once for concurrent callers and replaces the start-up object", async () => {
    invokeMock.mockResolvedValue(SHELL_ANSWER);
    expect(isUpdaterEnabled()).toBe(true);
    const configs = await Promise.all([resolveConfig(), resolveConfig(), resolveConfig()]);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(invokeMock).toHaveBeenCalledWith("get_server_config");
    expect(configs).toEqual([SHELL_ANSWER, SHELL_ANSWER, SHELL_ANSWER]);
    expect(window.__VELMORA__).toEqual(SHELL_ANSWER);
    expect(isUpdaterEnabled()).toBe(false);
    await resolveConfig();
    expect(invokeMock).toHaveBeenCalledTimes(1);
  });

  it("accepts serverUrl and fills a missing platform", async () => {
    invokeMock.mockResolvedValue({ serverUrl: "http://127.0.0.1:5000", username: "u", password: "p" });
    expect(await resolveConfig()).toEqual({
      serverURL: "http://127.0.0.1:5000",
      username: "u",
      password: "p",
      platform: "desktop-command",
    });
  });

  it.each([
    ["an empty password", () => Promise.resolve({ ...SHELL_ANSWER, password: "" })],
    ["a rejected command", () => Promise.reject("Failed to get sidecar data")],
  ])("falls back to the global object's values on %s", async (_, answer) => {
    invokeMock.mockImplementation(answer);
    expect(await resolveConfig()).toEqual({
      serverURL: "http://127.0.0.1:3000",
      username: "velmora",
      password: "",
      platform: "desktop-command",
    });
    expect(window.__VELMORA__).toEqual({ updaterEnabled: true, wsl: false, platform: "desktop-command" });
  });

  it("uses the development fallback outside the shell", async () => {
    desktopMock.mockReturnValue(false);
    window.__VELMORA__ = undefined;
    expect(await resolveConfig()).toEqual({
      serverURL: "http://localhost:3000",
      username: "velmora",
      password: "",
      platform: "desktop-command-dev",
    });
    expect(invokeMock).not.toHaveBeenCalled();
    expect(isUpdaterEnabled()).toBe(false);
  });
});

describe("api", () => {
  beforeEach(() => {
    window.__VELMORA__ = { ...SHELL_ANSWER };
  });

  it("authenticates and adds the directory as query and header on GET only", async () => {
    fetchMock.mockImplementation(async () => reply(200));
    await api("/session?limit=5", { directory: "/work/my project" });
    await api("/session", { method: "post", directory: "/work/a" });
    await api("/session?directory=%2Fmine", { directory: "/other" });

    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual([
      "http://127.0.0.1:4100/session?limit=5&directory=%2Fwork%2Fmy%20project",
      "http://127.0.0.1:4100/session",
      "http://127.0.0.1:4100/session?directory=%2Fmine",
    ]);
    expect(sentHeaders(0).get("Authorization")).toBe(`Basic ${btoa("velmora:secret")}`);
    expect(sentHeaders(0).get("x-velmora-directory")).toBe("/work/my project");
    expect(sentHeaders(1).get("x-velmora-directory")).toBe("/work/a");
    expect(sentHeaders(2).get("x-velmora-directory")).toBe("/other");
  });

  it("sends JSON as content type unless the caller chose one", async () => {
    fetchMock.mockImplementation(async () => reply(200));
    await api("/a");
    await api("/b", { method: "POST", headers: { "Content-Type": "text/plain" }, body: "x" });
    expect(sentHeaders(0).get("Content-Type")).toBe("application/json");
    expect(sentHeaders(1).get("Content-Type")).toBe("text/plain");
    expect(sentHeaders(0).has("x-velmora-directory")).toBe(false);
  });

  it("retries after 401 with a fresh pull and 300 ms waits", async () => {
    vi.useFakeTimers();
    invokeMock.mockResolvedValue(SHELL_ANSWER);
    fetchMock
      .mockResolvedValueOnce(reply(401, {}, "Unauthorized"))
      .mockResolvedValueOnce(reply(401, {}, "Unauthorized"))
      .mockResolvedValueOnce(reply(200, { ok: 1 }));
    const result = api("/config");
    await vi.advanceTimersByTimeAsync(299);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(300);
    expect(await (await result).json()).toEqual({ ok: 1 });
    expect(invokeMock).toHaveBeenCalledTimes(2);
  });

  it("fails on the third 401 with its status text", async () => {
    vi.useFakeTimers();
    invokeMock.mockResolvedValue(SHELL_ANSWER);
    fetchMock.mockImplementation(async () => reply(401, {}, "Unauthorized"));
    const result = api("/config");
    const failure = expect(result).rejects.toThrow("Sidecar 401: Unauthorized for /config");
    await vi.advanceTimersByTimeAsync(600);
    await failure;
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(invokeMock).toHaveBeenCalledTimes(2);
  });

  it("fails at once on any other error status", async () => {
    fetchMock.mockResolvedValue(reply(404, {}, "Not Found"));
    await expect(api("/x")).rejects.toThrow("Sidecar 404: Not Found for /x");
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("makes three attempts a second apart when nothing listens", async () => {
    vi.useFakeTimers();
    fetchMock.mockRejectedValue(new TypeError("fetch failed"));
    const result = api("/global/health");
    const failure = expect(result).rejects.toThrow(
      "Sidecar unreachable: http://127.0.0.1:4100/global/health",
    );
    await vi.advanceTimersByTimeAsync(1_999);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1_001);
    await failure;
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });

  it("recovers when the sidecar comes up between attempts", async () => {
    vi.useFakeTimers();
    fetchMock
      .mockRejectedValueOnce(new TypeError("fetch failed"))
      .mockResolvedValueOnce(reply(200, { healthy: true }));
    const result = api("/global/health");
    await vi.advanceTimersByTimeAsync(1_000);
    expect((await result).status).toBe(200);
  });

  it("ends at once when the caller aborts", async () => {
    const controller = new AbortController();
    fetchMock.mockImplementation(async () => {
      controller.abort();
      throw new DOMException("aborted", "AbortError");
    });
    await expect(api("/slow", { signal: controller.signal })).rejects.toThrow("aborted");
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});

describe("streamingFetch", () => {
  beforeEach(() => {
    window.__VELMORA__ = { ...SHELL_ANSWER };
  });

  it("posts JSON with the directory header and hands out the body's reader", async () => {
    fetchMock.mockResolvedValue(new Response("data: {}\n\n"));
    const reader = await streamingFetch("/session/s1/message", { parts: [] }, { directory: "/w" });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://127.0.0.1:4100/session/s1/message");
    expect(init?.method).toBe("POST");
    expect(init?.body).toBe('{"parts":[]}');
    expect(sentHeaders().get("x-velmora-directory")).toBe("/w");
    const { value } = await reader.read();
    expect(new TextDecoder().decode(value)).toBe("data: {}\n\n");
  });

  it("fails without a body", async () => {
    fetchMock.mockResolvedValue(new Response(null, { status: 200 }));
    await expect(streamingFetch("/session/s1/message", {})).rejects.toThrow("No response body");
  });
});

it.each([
  ["/home/ana/proj", "/home/ana/proj"],
  ["C:\\Users\\ana", "C:\\Users\\ana"],
  ["/home/zoë/projekt", "%2Fhome%2Fzo%C3%AB%2Fprojekt"],
  ["/tmp/100%/zoë", "%2Ftmp%2F100%25%2Fzo%C3%AB"],
  ["/tmp/100%", "%2Ftmp%2F100%25"],
  ["/tmp/100%41", "%2Ftmp%2F100%2541"],
  ["/srv/项目 ✓", "%2Fsrv%2F%E9%A1%B9%E7%9B%AE%20%E2%9C%93"],
])("carries the directory %s in the header as %s", (directory, header) => {
  expect(directoryHeader(directory)).toBe(header);
});
