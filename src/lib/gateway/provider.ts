// Model providers: their catalogue and their OAuth sign-in.
import { arr, json, obj, send, str } from "./read";

export interface ProviderModel {
  id: string;
  name: string;
  variants: string[];
}

export interface Provider {
  id: string;
  name: string;
  connected: boolean;
  models: ProviderModel[];
}

export interface ProviderCatalog {
  providers: Provider[];
  /** Provider id to the id of its default model. */
  defaults: Record<string, string>;
  /** Connected providers that listed no models: they did not answer in time, or offer none. */
  unlisted?: string[];
}

export interface ProviderAuthPrompt {
  type: "text" | "select";
  key: string;
  message: string;
  placeholder?: string;
  options?: { label: string; value: string; hint?: string }[];
}

export interface ProviderAuthMethod {
  type: "oauth" | "api";
  label: string;
  prompts?: ProviderAuthPrompt[];
}

export interface ProviderAuthorization {
  url: string;
  method: "auto" | "code";
  instructions: string;
}

function readVariants(value: unknown): string[] {
  if (Array.isArray(value)) {
    return value.flatMap((item) => {
      if (typeof item === "string") return [item];
      const o = obj(item);
      const id = str(o.id) ?? str(o.name);
      return id === undefined ? [] : [id];
    });
  }
  return typeof value === "object" && value !== null ? Object.keys(value) : [];
}

export function readProviderModel(value: unknown, key?: string): ProviderModel {
  const o = obj(value);
  return {
    id: str(o.id) ?? key ?? "",
    name: str(o.name) ?? str(o.id) ?? key ?? "",
    variants: readVariants(o.variants),
  };
}

export function readProvider(value: unknown, online: ReadonlySet<string>): Provider {
  const o = obj(value);
  const id = str(o.id) ?? "";
  return {
    id,
    name: str(o.name) ?? id,
    connected: online.has(id) || o.connected === true,
    models: arr(o.models, readProviderModel).filter((model) => model.id !== ""),
  };
}

function texts(value: unknown): string[] {
  const values = Array.isArray(value)
    ? value
    : typeof value === "object" && value !== null
      ? Object.values(value)
      : [];
  return values.filter((item): item is string => typeof item === "string" && item !== "");
}

function catalogOf(providers: Provider[], answer: Record<string, unknown>): ProviderCatalog {
  const collator = new Intl.Collator();
  providers.sort((a, b) => Number(b.connected) - Number(a.connected) || collator.compare(a.name, b.name));
  const defaults = Object.fromEntries(
    Object.entries(obj(answer.default)).filter(
      (entry): entry is [string, string] => typeof entry[1] === "string",
    ),
  );
  return { providers, defaults };
}

/** The catalogue of "/provider": only providers with an id and at least one model. */
export function readCatalog(value: unknown): ProviderCatalog {
  const answer = obj(value);
  const online = new Set(texts(answer.connected));
  const all = arr(answer.all, (item) => readProvider(item, online)).filter((provider) => provider.id !== "");
  const providers = all.filter((provider) => provider.models.length > 0);
  const unlisted = all.filter((provider) => provider.connected && provider.models.length === 0);
  return { ...catalogOf(providers, answer), unlisted: unlisted.map((provider) => provider.id) };
}

/** The catalogue of "/config/providers": providers without models stay. */
export function readConfigCatalog(value: unknown): ProviderCatalog {
  const answer = obj(value);
  const entries = arr(answer.providers, (item) => obj(item));
  const online = new Set(texts(answer.connected));
  for (const entry of entries) {
    const id = str(entry.id);
    if (id && (entry.connected === true || !("connected" in answer))) online.add(id);
  }
  const providers = entries
    .map((entry) => readProvider(entry, online))
    .filter((provider) => provider.id !== "");
  return catalogOf(providers, answer);
}

const segment = (id: string) => encodeURIComponent(id);

export const provider = {
  catalog: async () => readCatalog(await json("/provider")),

  list: async () => (await provider.catalog()).providers,

  auth: () => json<Record<string, ProviderAuthMethod[]>>("/provider/auth"),

  authorize: async (
    providerID: string,
    method: number,
    inputs?: Record<string, string>,
  ): Promise<ProviderAuthorization | undefined> => {
    const answer = await json(`/provider/${segment(providerID)}/oauth/authorize`, {
      method: "POST",
      body: JSON.stringify({ method, inputs }),
    });
    return typeof answer === "object" && answer !== null && !Array.isArray(answer)
      ? (answer as ProviderAuthorization)
      : undefined;
  },

  callback: (providerID: string, method: number, code?: string) =>
    send(`/provider/${segment(providerID)}/oauth/callback`, {
      method: "POST",
      body: JSON.stringify(code ? { method, code } : { method }),
    }),
};
