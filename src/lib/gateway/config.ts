// The sidecar's configuration and its view of the providers.
import { json } from "./read";
import { readConfigCatalog } from "./provider";

export interface ConfigInfo {
  character?: string;
  backup_path?: string;
  autobackup?: boolean;
  provider?: Record<string, { options?: Record<string, unknown> }>;
  [field: string]: unknown;
}

/** The window event sent once a change of the providers' settings (a key, a base URL) is stored. */
export const PROVIDERS_SAVED = "providers.saved";

export const config = {
  get: () => json<ConfigInfo>("/config"),
  update: async (patch: ConfigInfo) => {
    const stored = await json<ConfigInfo>("/config", { method: "PATCH", body: JSON.stringify(patch) });
    // What the providers offer may have changed with their settings.
    if (patch.provider !== undefined) window.dispatchEvent(new Event(PROVIDERS_SAVED));
    return stored;
  },
  providers: async () => readConfigCatalog(await json("/config/providers")),
};
