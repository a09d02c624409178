// What the Telegram panel makes of the sidecar's status and of its choice of provider and model.
import type { Provider } from "../../lib/gateway";

export interface Runtime {
  running: boolean;
  degraded?: boolean;
  healthy?: boolean;
  phase?: string;
  error?: string | null;
  username?: string;
  chatId?: string;
  providerID?: string;
  modelID?: string;
  [field: string]: unknown;
}

export const STOPPED: Runtime = { running: false, degraded: false, healthy: false, phase: "stopped" };

/** The loose truth the card, the start toast and the buttons go by. */
export function loose(value: unknown): boolean {
  return value !== undefined && value !== false && value !== null && value !== 0 && value !== "";
}

export type Display = "disturbed" | "running" | "stopped";

/** The card's state; the badge counts as disturbed only a `degraded` of exactly true. */
export function cardState(state: Runtime): Display {
  if (loose(state.degraded)) return "disturbed";
  return loose(state.running) ? "running" : "stopped";
}

export function badgeState(state: Runtime): Display {
  if (state.degraded === true) return "disturbed";
  return loose(state.running) ? "running" : "stopped";
}

/** The model after a change of provider, model or catalog: always one of the provider's. */
export function correctedModel(provider: string, model: string, providers: readonly Provider[]): string {
  if (!provider) return "";
  const models = providers.find((entry) => entry.id === provider)?.models ?? [];
  if (models.some((entry) => entry.id === model)) return model;
  return models[0]?.id ?? "";
}

export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}
