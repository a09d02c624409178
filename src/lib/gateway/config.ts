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

export const config = {
  get: () => json<ConfigInfo>("/config"),
  update: (patch: ConfigInfo) =>
    json<ConfigInfo>("/config", { method: "PATCH", body: JSON.stringify(patch) }),
  providers: async () => readConfigCatalog(await json("/config/providers")),
};
