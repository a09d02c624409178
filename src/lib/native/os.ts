import { invoke } from "./core";

/** A BCP 47 language tag, or null; refused by the shell's permissions in every window. */
export const locale = () => invoke<string | null>("plugin:os|locale");
export const platform = () => invoke<string>("plugin:os|platform");
