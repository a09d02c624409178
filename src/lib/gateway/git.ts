// The git family: status, diff and history of a repository, staging, committing and pushing.
// Each operation fails with its last candidate's error; the code panel reads through the
// adapters of lib/code, which turn a failure into an empty status, no commits or a notice.
import { first, json, list, obj, query, send, str } from "./read";

export interface GitCommit {
  hash: string;
  author: string;
  date: string;
  message: string;
}

export type GitCommitInfo = GitCommit;

export interface GitStatus {
  staged: string[];
  unstaged: string[];
  untracked: string[];
  /** Unmerged paths; staging one marks it resolved. */
  conflicted: string[];
  /** "—" when unknown. */
  branch: string;
}

export const UNKNOWN_BRANCH = "—";

const texts = (value: unknown) =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

export function readStatus(value: unknown): GitStatus {
  const o = obj(value);
  return {
    staged: texts(o.staged),
    unstaged: texts(o.unstaged),
    untracked: texts(o.untracked),
    conflicted: texts(o.conflicted),
    branch: str(o.branch) ?? UNKNOWN_BRANCH,
  };
}

/** A list of {file, status}: added files are untracked, conflicted ones conflicted, every other change unstaged. */
export function readChangeList(value: unknown): GitStatus {
  const changes = list<unknown>(value).map(obj);
  const files = (kind: (status: unknown) => boolean) =>
    changes.filter((change) => kind(change.status)).flatMap((change) => texts([change.file]));
  return {
    staged: [],
    unstaged: files((status) => status !== "added" && status !== "conflicted"),
    untracked: files((status) => status === "added"),
    conflicted: files((status) => status === "conflicted"),
    branch: UNKNOWN_BRANCH,
  };
}

export function readDiff(value: unknown): string {
  if (typeof value === "string") return value;
  if (Array.isArray(value)) return value.flatMap((item) => texts([obj(item).patch])).join("\n");
  return str(obj(value).diff) ?? "";
}

// The directory also travels as the request's folder, which the sidecar needs to act at all.
const post = (dir: string | undefined, fields?: object) => ({
  method: "POST",
  body: fields ? JSON.stringify(fields) : undefined,
  directory: dir || undefined,
});

export const git = {
  // The version-control fallbacks name the repository only as the request's folder.
  status: (dir: string): Promise<GitStatus> =>
    first([
      async () => readStatus(await json(`/git/status${query({ path: dir })}`)),
      async () => readStatus(await json("/vcs", { directory: dir })),
      async () => readChangeList(await json("/vcs/diff?mode=git", { directory: dir })),
    ]),

  diff: async (dir: string, file?: string): Promise<string> => {
    const params = new URLSearchParams({ path: dir });
    if (file) params.set("file", file);
    return readDiff(
      await first([() => json(`/git/diff?${params}`), () => json("/vcs/diff?mode=git", { directory: dir })]),
    );
  },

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
