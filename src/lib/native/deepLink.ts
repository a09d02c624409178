import { invoke } from "./core";

/** The "velmora:" links the program was started with, or null. */
export const getCurrent = () => invoke<string[] | null>("plugin:deep-link|get_current");
