import { invoke } from "./core";

// Not granted to any window: the interface copies with navigator.clipboard instead.
export const writeText = (text: string) => invoke<void>("plugin:clipboard-manager|write_text", { text });
export const readText = () => invoke<string>("plugin:clipboard-manager|read_text");
