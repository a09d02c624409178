// The typed client of the sidecar's HTTP API, one family per endpoint group. Every request to the
// sidecar goes through a family; no component builds sidecar URLs itself.
import { agent } from "./agent";
import { backup } from "./backup";
import { config } from "./config";
import { files } from "./files";
import { git } from "./git";
import { healthFamily } from "./global";
import { knowledge } from "./knowledge";
import { mcp } from "./mcp";
import { oauth } from "./oauth";
import { provider } from "./provider";
import { remote } from "./remote";
import { session } from "./session";
import { telegram } from "./telegram";
import { terminal } from "./terminal";

export const gateway = {
  session,
  global: healthFamily,
  agent,
  knowledge,
  files,
  git,
  terminal,
  telegram,
  mcp,
  backup,
  remote,
  provider,
  config,
  oauth,
};

export { workflow, partsToText, partsToTools } from "./session";
export { UNKNOWN_BRANCH } from "./git";
export { arr, first, json, num, obj, str } from "./read";
export type * from "./agent";
export type * from "./backup";
export type * from "./config";
export { PROVIDERS_SAVED } from "./config";
export type * from "./files";
export type * from "./git";
export type * from "./global";
export type * from "./knowledge";
export type * from "./mcp";
export type * from "./oauth";
export type * from "./provider";
export type * from "./remote";
export type * from "./session";
export type * from "./telegram";
export type * from "./terminal";
