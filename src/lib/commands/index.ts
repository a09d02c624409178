// Slash commands: which ones the composer offers and which match what is typed.
import type { ChatMode } from "../gateway";
import { BUILTIN_COMMANDS, type SlashCommand } from "./builtin";

export { BUILTIN_COMMANDS, type SlashAction, type SlashCommand } from "./builtin";

/** The built-in commands, less "/auto" when the sidecar does not offer that mode. */
export function offeredCommands(available: readonly ChatMode[]): SlashCommand[] {
  return BUILTIN_COMMANDS.filter((command) => command.action !== "mode-auto" || available.includes("auto"));
}

/** The commands whose command or description holds the whole input, ignoring case. */
export function matchCommands(commands: readonly SlashCommand[], filter: string): SlashCommand[] {
  const needle = filter.toLowerCase();
  return commands.filter(
    (command) =>
      command.command.toLowerCase().includes(needle) || command.description.toLowerCase().includes(needle),
  );
}
