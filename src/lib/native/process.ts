import { invoke } from "./core";

export const exit = (code = 0) => invoke<void>("plugin:process|exit", { code });
/** Starts the program again and ends this run. */
export const relaunch = () => invoke<void>("plugin:process|restart");
