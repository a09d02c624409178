// Git adapters of the code panel. Reads never fail (an empty status, no commits, or a notice in
// place of the diff); staging and committing fail with the last candidate's error. Staging,
// committing and the version-control fallbacks name their repository (header, and body where
// the form has the field), so that the sidecar never acts on another one.
import type { GitCommit } from "../gateway/git";
import { first, json, list, obj, query, send, str } from "../gateway/read";

export interface GitStatus {
  staged: string[];
  unstaged: string[];
  untracked: string[];
  /** "—" when unknown. */
  branch: string;
}

export type GitCommitInfo = GitCommit;

const UNKNOWN_BRANCH = "—";
const texts = (value: unknown) =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

export function readStatus(value: unknown): GitStatus {
  const o = obj(value);
  return {
    staged: texts(o.staged),
    unstaged: texts(o.unstaged),
    untracked: texts(o.untracked),
    branch: str(o.branch) ?? UNKNOWN_BRANCH,
  };
}

/** A list of {file, status}: added files are untracked, every other change unstaged. */
export function readChangeList(value: unknown): GitStatus {
  const changes = list<unknown>(value).map(obj);
  const files = (added: boolean) =>
    changes
      .filter((change) => (change.status === "added") === added)
      .flatMap((change) => texts([change.file]));
  return { staged: [], unstaged: files(false), untracked: files(true), branch: UNKNOWN_BRANCH };
}

export function readDiff(value: unknown): string {
  if (typeof value === "string") return value;
  if (Array.isArray(value)) return value.flatMap((item) => texts([obj(item).patch])).join("\n");
  return str(obj(value).diff) ?? "";
}

function inRepository(repoPath: string) {
  if (!repoPath) throw new Error("No repository is open");
  return (fields: object) => ({ method: "POST", body: JSON.stringify(fields), directory: repoPath });
}

export async function gitStatus(repoPath: string): Promise<GitStatus> {
  try {
    return await first([
      async () => readStatus(await json(`/git/status${query({ path: repoPath })}`)),
      async () => readStatus(await json("/vcs", { directory: repoPath })),
      async () => readChangeList(await json("/vcs/diff?mode=git", { directory: repoPath })),
    ]);
  } catch {
    return { staged: [], unstaged: [], untracked: [], branch: UNKNOWN_BRANCH };
  }
}

export async function gitStage(files: string[], repoPath: string): Promise<void> {
  const post = inRepository(repoPath);
  return first([
    () => send("/git/stage", post({ files })),
    () => send("/git/stage", post({ paths: files, directory: repoPath })),
  ]);
}

export async function gitCommit(message: string, repoPath: string): Promise<void> {
  const post = inRepository(repoPath);
  return first([
    () => send("/git/commit", post({ message })),
    () => send("/git/commit", post({ message, directory: repoPath })),
  ]);
}

export async function gitDiff(repoPath: string, filePath?: string): Promise<string> {
  const params = new URLSearchParams({ path: repoPath });
  if (filePath) params.set("file", filePath);
  try {
    return readDiff(
      await first([
        () => json(`/git/diff?${params}`),
        () => json("/vcs/diff?mode=git", { directory: repoPath }),
      ]),
    );
  } catch {
    return "# Sidecar unavailable: could not load git diff";
  }
}

export async function gitLog(repoPath: string, limit = 20): Promise<GitCommitInfo[]> {
  try {
    return list<GitCommitInfo>(await json(`/git/log${query({ path: repoPath, limit })}`));
  } catch {
    return [];
  }
}
