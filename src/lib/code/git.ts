// Git adapters of the code panel, on top of the gateway's git family. Reads never fail (an empty
// status, no commits, or a notice in place of the diff); staging and committing fail with the
// last candidate's error. Staging and committing name their repository (header, and body where
// the form has the field), so that the sidecar never acts on another one.
import { gateway, UNKNOWN_BRANCH, type GitCommitInfo, type GitStatus } from "../gateway";

export type { GitCommitInfo, GitStatus };

function inRepository(repoPath: string): string {
  if (!repoPath) throw new Error("No repository is open");
  return repoPath;
}

export async function gitStatus(repoPath: string): Promise<GitStatus> {
  try {
    return await gateway.git.status(repoPath);
  } catch {
    return { staged: [], unstaged: [], untracked: [], conflicted: [], branch: UNKNOWN_BRANCH };
  }
}

export async function gitStage(files: string[], repoPath: string): Promise<void> {
  return gateway.git.stage(files, inRepository(repoPath));
}

export async function gitCommit(message: string, repoPath: string): Promise<void> {
  return gateway.git.commit(message, inRepository(repoPath));
}

export async function gitDiff(repoPath: string, filePath?: string): Promise<string> {
  try {
    return await gateway.git.diff(repoPath, filePath);
  } catch {
    return "# Sidecar unavailable: could not load git diff";
  }
}

export async function gitLog(repoPath: string, limit = 20): Promise<GitCommitInfo[]> {
  try {
    return await gateway.git.log(repoPath, limit);
  } catch {
    return [];
  }
}
