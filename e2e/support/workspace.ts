/// <reference types="node" />
// A temporary folder on disk for the page tests, optionally a git repository with one commit.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

export class Workspace {
  readonly root = realpathSync(mkdtempSync(join(tmpdir(), "velmora-workspace-")));

  /** A folder holding `files` (relative path to text). */
  constructor(files: Record<string, string>) {
    for (const [path, text] of Object.entries(files)) this.write(path, text);
  }

  path(relative: string): string {
    return join(this.root, relative);
  }

  write(relative: string, text: string): void {
    mkdirSync(dirname(this.path(relative)), { recursive: true });
    writeFileSync(this.path(relative), text);
  }

  read(relative: string): string {
    return readFileSync(this.path(relative), "utf8");
  }

  git(...args: string[]): string {
    return execFileSync("git", ["-C", this.root, ...args], { encoding: "utf8" });
  }

  /** Makes the folder a repository whose first commit holds every file. */
  commitAll(message: string): void {
    this.git("init", "-q", "-b", "main");
    this.git("config", "user.name", "Ana Test");
    this.git("config", "user.email", "ana@example.org");
    this.git("config", "commit.gpgsign", "false");
    this.git("add", ".");
    this.git("commit", "-q", "-m", message);
  }

  dispose(): void {
    rmSync(this.root, { recursive: true, force: true });
  }
}
