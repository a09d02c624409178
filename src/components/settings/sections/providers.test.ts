import type { ConfigInfo } from "../../../lib/gateway";
import { isConnected, PROVIDERS, providerSaveBody, type ProviderDef, type ProviderEdit } from "./providers";

const row = (id: string) => PROVIDERS.find((def) => def.id === id) as ProviderDef;
const untouched = (key = "", baseUrl = ""): ProviderEdit => ({
  key,
  keyTouched: false,
  baseUrl,
  baseUrlTouched: false,
});
const typed = (key: string, baseUrl?: string): ProviderEdit => ({
  key,
  keyTouched: true,
  baseUrl: baseUrl ?? "",
  baseUrlTouched: baseUrl !== undefined,
});
const MASK = "••••••••WXYZ";

// The fresh configuration read at saving × what the dialog holds → the row's options sent.
it.each<[string, ConfigInfo, string, ProviderEdit, Record<string, unknown>]>([
  [
    "nothing stored, nothing touched: the default base URL",
    {},
    "openai",
    untouched(),
    {
      baseURL: "https://api.openai.com/v1",
    },
  ],
  [
    "a stored key left alone goes back as stored",
    { provider: { openai: { options: { apiKey: MASK } } } },
    "openai",
    untouched(MASK, "https://api.openai.com/v1"),
    { apiKey: MASK, baseURL: "https://api.openai.com/v1" },
  ],
  [
    "a key changed elsewhere meanwhile is not reverted",
    { provider: { mistral: { options: { apiKey: "••••••••NEW1" } } } },
    "mistral",
    untouched("••••••••OLD1"),
    { apiKey: "••••••••NEW1" },
  ],
  [
    "a key removed elsewhere meanwhile is not brought back",
    { provider: { mistral: { options: {} } } },
    "mistral",
    untouched("••••••••OLD1"),
    {},
  ],
  ["a typed key is trimmed", {}, "anthropic", typed("  sk-ant-new  "), { apiKey: "sk-ant-new" }],
  [
    "an emptied key is left out",
    { provider: { anthropic: { options: { apiKey: MASK } } } },
    "anthropic",
    typed(""),
    {},
  ],
  ["a key of spaces is empty", {}, "deepseek", typed("   "), {}],
  [
    "an emptied base URL is left out, not replaced by the default",
    { provider: { ollama: { options: { baseURL: "http://127.0.0.1:11434/v1" } } } },
    "ollama",
    typed("", ""),
    {},
  ],
  [
    "a base URL changed elsewhere stays when the field was left alone",
    { provider: { ollama: { options: { baseURL: "http://127.0.0.1:9999/v1" } } } },
    "ollama",
    untouched("", "http://127.0.0.1:11434/v1"),
    { baseURL: "http://127.0.0.1:9999/v1" },
  ],
  [
    "a row without a base URL field keeps a stored one and other options",
    { provider: { google: { options: { baseURL: "https://proxy.example/v1", timeout: 9 } } } },
    "google",
    typed("AIza-key"),
    { baseURL: "https://proxy.example/v1", timeout: 9, apiKey: "AIza-key" },
  ],
  [
    "options that are not an object read as none",
    { provider: { openai: { options: [1, 2] } } } as never,
    "openai",
    typed("sk-1", "https://llm.example/v1"),
    { apiKey: "sk-1", baseURL: "https://llm.example/v1" },
  ],
  [
    "an entry that is not an object reads as empty",
    { provider: { openai: "x" } } as never,
    "openai",
    typed("sk-1", ""),
    { apiKey: "sk-1" },
  ],
])("%s", (_, fresh, id, edit, options) => {
  const body = providerSaveBody(fresh, row(id), edit);
  expect(body.provider?.[id]?.options).toEqual(options);
});

it("keeps every other provider's entry as freshly read, and a map that is not an object reads as empty", () => {
  const fresh: ConfigInfo = {
    provider: { anthropic: { options: { apiKey: "••••••••AAAA" }, models: { x: {} } } as never, local: {} },
    character: "neutral",
  };
  const body = providerSaveBody(fresh, row("mistral"), typed("m-key"));
  expect(Object.keys(body)).toEqual(["provider"]);
  expect(body.provider).toEqual({
    anthropic: { options: { apiKey: "••••••••AAAA" }, models: { x: {} } },
    local: {},
    mistral: { options: { apiKey: "m-key" } },
  });
  for (const broken of ["text", [1, 2], 5, null]) {
    expect(providerSaveBody({ provider: broken } as never, row("mistral"), typed("m")).provider).toEqual({
      mistral: { options: { apiKey: "m" } },
    });
  }
});

it.each<[string, ConfigInfo, boolean]>([
  ["a stored key", { provider: { google: { options: { apiKey: "k" } } } }, true],
  ["a stored base URL", { provider: { google: { options: { baseURL: "http://x" } } } }, true],
  ["an empty key", { provider: { google: { options: { apiKey: "" } } } }, false],
  ["a key of another type", { provider: { google: { options: { apiKey: 5 } } } }, false],
  ["nothing stored", {}, false],
])("a row counts as connected with %s", (_, config, connected) => {
  expect(isConnected(config, [], "google")).toBe(connected);
});

it("a row counts as connected when the catalogue says so", () => {
  expect(isConnected({}, [{ id: "google", name: "G", connected: true, models: [] }], "google")).toBe(true);
});
