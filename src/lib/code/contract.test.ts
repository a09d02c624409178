// The code adapters against the real sidecar on a temporary folder and a real git repository:
// what they send is what the sidecar reads, and its answers read into the panels' records.
/// <reference types="node" />
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Sidecar } from "../../../e2e/support/sidecar";
import { readChangeList, readStatus } from "../gateway/git";
import { json, obj } from "../gateway/read";
import {
  deleteFile,
  gitCommit,
  gitDiff,
  gitLog,
  gitStage,
  gitStatus,
  listDirectory,
  makeDirectory,
  readFile,
  renameFile,
  writeFile,
} from "./index";

let sidecar: Sidecar;
let work: string;
// A name that travels percent-encoded in the folder header.
let root: string;

const git = (...args: string[]) => execFileSync("git", ["-C", root, ...args], { encoding: "utf8" });

beforeAll(async () => {
  sidecar = await Sidecar.start();
  work = realpathSync(mkdtempSync(join(tmpdir(), "velmora-code-")));
  root = join(work, "zoë projekt");
  mkdirSync(join(root, "src"), { recursive: true });
  writeFileSync(join(root, "a.txt"), "alpha\n");
  writeFileSync(join(root, "src", "b.ts"), "export {};\n");
  writeFileSync(join(work, "outside.txt"), "secret\n");
  git("init", "-q", "-b", "main");
  git("config", "user.name", "Ana Test");
  git("config", "user.email", "ana@example.org");
  git("config", "commit.gpgsign", "false");
  git("add", ".");
  git("commit", "-q", "-m", "First");
}, 90_000);

afterAll(async () => {
  await sidecar?.dispose();
  if (work) rmSync(work, { recursive: true, force: true });
});

beforeEach(() => {
  window.__VELMORA__ = {
    serverURL: sidecar.url,
    username: sidecar.username,
    password: sidecar.password,
    platform: "desktop-command",
  };
});

describe("file adapters", () => {
  it("list and read inside the folder, and explain what they cannot read", async () => {
    const entries = await listDirectory(root, root);
    expect(entries.map((entry) => [entry.name, entry.is_dir])).toEqual([
      [".git", true],
      ["src", true],
      ["a.txt", false],
    ]);
    expect(entries[2]).toEqual({
      name: "a.txt",
      path: join(root, "a.txt"),
      is_dir: false,
      size: 6,
      extension: "txt",
    });
    expect(await readFile(join(root, "a.txt"), root)).toBe("alpha\n");
    expect(await readFile(join(work, "outside.txt"), root)).toMatch(
      /^\/\/ Sidecar unavailable: could not read .*outside\.txt\n\/\/ Sidecar 403: .*outside\.txt lies outside the folder of this request for \/file\/content/,
    );
    expect(await listDirectory(work, root)).toEqual([]);
  });

  it("create without clobbering, rename without replacing, and delete only empty folders", async () => {
    const made = join(root, "made.txt");
    await writeFile(made, "", { root, create: true });
    writeFileSync(made, "kept\n");
    await expect(writeFile(made, "", { root, create: true })).rejects.toThrow(
      /^Sidecar 409: Already exists: .*made\.txt for \/fs\/write$/,
    );
    await expect(renameFile(made, join(root, "a.txt"), root)).rejects.toThrow(/^Sidecar 409: .*a\.txt/);
    expect(readFileSync(made, "utf8")).toBe("kept\n");
    expect(readFileSync(join(root, "a.txt"), "utf8")).toBe("alpha\n");

    await makeDirectory(join(root, "docs"), root);
    await renameFile(made, join(root, "docs", "moved.txt"), root);
    await expect(deleteFile(join(root, "docs"), root)).rejects.toThrow(/^Sidecar 409: .*docs/);
    await deleteFile(join(root, "docs", "moved.txt"), root);
    await deleteFile(join(root, "docs"), root);
    expect(git("status", "--porcelain")).toBe("");
  });
});

describe("git adapters", () => {
  it("show, stage and commit a change in the named repository, and read the history", async () => {
    writeFileSync(join(root, "a.txt"), "alpha\nbeta\n");
    writeFileSync(join(root, "src", "c.ts"), "export const c = 1;\n");
    expect(await gitStatus(root)).toEqual({
      staged: [],
      unstaged: ["a.txt"],
      untracked: ["src/c.ts"],
      conflicted: [],
      branch: "main",
    });
    expect(await gitDiff(root)).toContain("+beta");

    // The fallbacks read the same repository through the request's folder.
    expect(readStatus(await json("/vcs", { directory: root }))).toEqual(await gitStatus(root));
    expect(readChangeList(await json("/vcs/diff?mode=git", { directory: root }))).toEqual({
      staged: [],
      unstaged: ["a.txt"],
      untracked: ["src/c.ts"],
      conflicted: [],
      branch: "—",
    });

    await gitStage(["a.txt"], root);
    await gitStage(["src/c.ts"], root);
    await gitCommit("Add beta", root);
    const log = await gitLog(root, 20);
    expect(log.map((commit) => commit.message)).toEqual(["Add beta", "First"]);
    expect(obj(log[0]).author).toBe("Ana Test");
    expect((await gitStatus(root)).staged).toEqual([]);
    await expect(gitCommit("Nothing", root)).rejects.toThrow(/^Sidecar 400: .*nothing to commit/i);
  });
});
