// The six model providers of the providers section, what counts as connected, and the body a
// save sends: built from the configuration read just before, so that nothing changed elsewhere
// in the meantime is reverted and no stored key is lost by a field the user left alone.
import type { ConfigInfo, Provider } from "../../../lib/gateway";
import { obj, str, type JsonObject } from "../../../lib/gateway/read";

export interface ProviderDef {
  id: string;
  name: string;
  initial: string;
  placeholder: string;
  hasBaseUrl?: boolean;
  defaultBaseUrl?: string;
  /** The tile's background. */
  color: string;
}

export const PROVIDERS: readonly ProviderDef[] = [
  { id: "anthropic", name: "Anthropic", initial: "A", placeholder: "sk-ant-...", color: "bg-orange-500" },
  {
    id: "openai",
    name: "OpenAI / kompatibel",
    initial: "O",
    placeholder: "sk-...",
    hasBaseUrl: true,
    defaultBaseUrl: "https://api.openai.com/v1",
    color: "bg-emerald-600",
  },
  { id: "google", name: "Google Gemini", initial: "G", placeholder: "AIza...", color: "bg-blue-500" },
  { id: "mistral", name: "Mistral", initial: "M", placeholder: "API key...", color: "bg-indigo-500" },
  { id: "deepseek", name: "DeepSeek", initial: "D", placeholder: "sk-...", color: "bg-cyan-600" },
  {
    id: "ollama",
    name: "Ollama",
    initial: "L",
    placeholder: "(optional API key)",
    hasBaseUrl: true,
    defaultBaseUrl: "http://127.0.0.1:11434/v1",
    color: "bg-purple-500",
  },
];

/** A provider's stored options; a map, entry or options that is not an object reads as none. */
export function storedOptions(config: ConfigInfo, id: string): JsonObject {
  return obj(obj(obj(config.provider)[id]).options);
}

const filled = (value: unknown): value is string => typeof value === "string" && value !== "";

export function isConnected(config: ConfigInfo, catalog: readonly Provider[], id: string): boolean {
  const options = storedOptions(config, id);
  return (
    catalog.some((provider) => provider.id === id && provider.connected) ||
    filled(options.apiKey) ||
    filled(options.baseURL)
  );
}

/** What the dialog holds at saving: the fields' texts and whether the user changed them. */
export interface ProviderEdit {
  key: string;
  keyTouched: boolean;
  baseUrl: string;
  baseUrlTouched: boolean;
}

/**
 * The PATCH body of a save: the fresh provider map with this row's options replaced. A field
 * the user changed sends its trimmed text (empty: the member is left out); one left alone
 * sends what is stored now, so a key or URL changed since the dialog opened stays as it is.
 */
export function providerSaveBody(fresh: ConfigInfo, def: ProviderDef, edit: ProviderEdit): ConfigInfo {
  const map: JsonObject = { ...obj(fresh.provider) };
  const entry: JsonObject = { ...obj(map[def.id]) };
  const stored = obj(entry.options);
  const options: JsonObject = { ...stored };

  delete options.apiKey;
  const key = edit.keyTouched ? edit.key.trim() : str(stored.apiKey);
  if (key) options.apiKey = key;

  if (def.hasBaseUrl) {
    delete options.baseURL;
    const base = edit.baseUrlTouched
      ? edit.baseUrl.trim()
      : filled(stored.baseURL)
        ? stored.baseURL
        : (def.defaultBaseUrl ?? "");
    if (base) options.baseURL = base;
  }

  entry.options = options;
  map[def.id] = entry;
  return { provider: map as ConfigInfo["provider"] };
}
