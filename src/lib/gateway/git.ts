// The git family of the code panel's review actions; the panel's reading goes through the
// code adapters (lib/code), which never fail.
import { first, json, list, query, send } from "./read";

export interface GitCommit {
  hash: string;
  author: string;
  date: string;
  message: string;
}

// The directory also travels as the request's folder, which the sidecar needs to act at all.
const post = (dir: string | undefined, fields?: object) => ({
  method: "POST",
  body: fields ? JSON.stringify(fields) : undefined,
  directory: dir || undefined,
});

export const git = {
  log: async (dir: string, limit = 20) =>
    list<GitCommit>(await json(`/git/log${query({ path: dir, limit })}`)),

  stage: (files: string[], dir?: string) =>
    first([
      () => send("/git/stage", post(dir, { files })),
      () => send("/git/stage", post(dir, { paths: files, directory: dir ?? "" })),
    ]),

  commit: (message: string, dir?: string) =>
    first([
      () => send("/git/commit", post(dir, { message })),
      () => send("/git/commit", post(dir, { message, directory: dir ?? "" })),
    ]),

  push: (dir?: string) =>
    first([() => send("/git/push", post(dir)), () => send("/git/push", post(dir, { directory: dir ?? "" }))]),
};
