// The OAuth section's pieces apart from its view: the sign-in entries of the reported methods
// and the texts of the prompts it shows.
import type { ProviderAuthMethod, ProviderAuthPrompt } from "../../../lib/gateway";

export interface OAuthEntry {
  providerID: string;
  method: ProviderAuthMethod;
  /** The method's position in its provider's whole list, API-key methods included. */
  index: number;
}

/** The OAuth methods of every provider, in the map's order, with their positions. */
export function oauthEntries(methods: Record<string, unknown>): OAuthEntry[] {
  return Object.entries(methods).flatMap(([providerID, list]) =>
    Array.isArray(list)
      ? list.flatMap((method: ProviderAuthMethod, index) =>
          method?.type === "oauth" ? [{ providerID, method, index }] : [],
        )
      : [],
  );
}

/** The message and preset of the text prompt that asks for one input. */
export function promptText(prompt: ProviderAuthPrompt): { message: string; preset: string } {
  if (prompt.type === "text") return { message: prompt.message, preset: prompt.placeholder ?? "" };
  const options = prompt.options ?? [];
  return {
    message: `${prompt.message}\n${options.map((option) => `${option.value}: ${option.label}`).join("\n")}`,
    preset: options[0]?.value ?? "",
  };
}

/** The inputs the user enters for the method's prompts, or null once one is cancelled. */
export function promptInputs(method: ProviderAuthMethod): Record<string, string> | null {
  const inputs: Record<string, string> = {};
  for (const prompt of method.prompts ?? []) {
    const { message, preset } = promptText(prompt);
    const entered = window.prompt(message, preset);
    if (entered === null) return null;
    inputs[prompt.key] = entered;
  }
  return inputs;
}

/** A failure's message; a bare text (as the shell's commands reject with) as it stands. */
export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
