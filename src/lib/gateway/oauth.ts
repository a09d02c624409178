// The OAuth section's names for the provider operations, and the import of a Claude sign-in.
import { commands } from "../../bindings";
import { provider } from "./provider";

export type OAuthProvider = string;

export const oauth = {
  start: provider.authorize,
  complete: provider.callback,
  signOut: async (id: OAuthProvider): Promise<never> => {
    throw new Error(`Abmelden wird für ${id} im aktuellen Backend noch nicht unterstützt.`);
  },
  /** Rejects with the command's error text itself, a bare string. */
  importClaudeCredentials: async (): Promise<void> => {
    await commands.importClaudeCredentials();
  },
};
