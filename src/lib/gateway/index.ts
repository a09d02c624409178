// The typed client of the sidecar's HTTP API, one family per endpoint group. No component builds
// sidecar URLs itself except the terminal.
import { agent } from "./agent";
import { backup } from "./backup";
import { git } from "./git";
import { healthFamily } from "./global";
import { knowledge } from "./knowledge";
import { mcp } from "./mcp";
import { config } from "./config";
import { oauth } from "./oauth";
import { provider } from "./provider";
import { remote } from "./remote";
import { session } from "./session";
import { telegram } from "./telegram";

export const gateway = {
  session,
  global: healthFamily,
  agent,
  knowledge,
  git,
  telegram,
  mcp,
  backup,
  remote,
  provider,
  config,
  oauth,
};

export { workflow, partsToText, partsToTools } from "./session";
export { arr, first, json, num, obj, str } from "./read";
export type * from "./agent";
export type * from "./backup";
export type * from "./config";
export type * from "./git";
export type * from "./global";
export type * from "./knowledge";
export type * from "./mcp";
export type * from "./oauth";
export type * from "./provider";
export type * from "./remote";
export type * from "./session";
export type * from "./telegram";
