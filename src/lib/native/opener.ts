import { invoke } from "./core";

/** Opens an http, https, mailto or tel URL with the system's handler. */
export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });
export const revealItemInDir = (path: string) => invoke<void>("plugin:opener|reveal_item_in_dir", { path });
