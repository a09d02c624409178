import { json } from "./read";

export interface Health {
  healthy: boolean;
  version?: string;
}

export const healthFamily = {
  /** Fails on any failure: no answer, an error status or a body that is not JSON. */
  health: () => json<Health>("/global/health"),
};
