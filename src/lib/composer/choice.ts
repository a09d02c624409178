// The composer's choice of provider and model against the provider catalogue.
import type { Provider } from "../gateway";

export interface ModelChoice {
  provider: string;
  model: string;
}

/**
 * The choice to keep: the stored one while its provider offers its model; else the first
 * connected provider with models (else the first with models) with its default model when it
 * offers it, else its first. Without any provider with models the stored choice stays.
 */
export function settleChoice(
  providers: readonly Provider[],
  defaults: Readonly<Record<string, string>>,
  current: ModelChoice,
): ModelChoice {
  const stored = providers.find((provider) => provider.id === current.provider);
  if (stored?.models.some((model) => model.id === current.model)) return current;
  const target =
    providers.find((provider) => provider.connected && provider.models.length > 0) ??
    providers.find((provider) => provider.models.length > 0);
  if (!target) return current;
  const preferred = defaults[target.id];
  const model = target.models.some((item) => item.id === preferred)
    ? preferred
    : (target.models[0]?.id ?? "");
  return { provider: target.id, model };
}

/** The choice after the user picks a provider: its default model whether offered or not, else its first. */
export function pickProvider(
  providers: readonly Provider[],
  defaults: Readonly<Record<string, string>>,
  id: string,
): ModelChoice {
  if (!id) return { provider: "", model: "" };
  const preferred = defaults[id];
  if (preferred !== undefined) return { provider: id, model: preferred };
  const provider = providers.find((item) => item.id === id);
  return { provider: id, model: provider?.models[0]?.id ?? "" };
}
