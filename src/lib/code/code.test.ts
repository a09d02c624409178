import { fakeSidecar } from "../../test/fakeSidecar";
import { open } from "../native/dialog";
import {
  deleteFile,
  gitCommit,
  gitDiff,
  gitLog,
  gitStage,
  gitStatus,
  listDirectory,
  makeDirectory,
  openDirectoryDialog,
  readFile,
  renameFile,
  writeFile,
} from "./index";

vi.mock("../native/dialog", () => ({ open: vi.fn() }));

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__VELMORA_INTERNALS__;
});

describe("reading adapters", () => {
  it("try the listing routes in order and accept an items object", async () => {
    const sidecar = fakeSidecar({
      "GET /file?path=%2Fw": { body: { items: [{ name: "a", path: "/w/a" }] } },
    });
    expect(await listDirectory("/w")).toEqual([expect.objectContaining({ name: "a" })]);
    expect(sidecar.requests()).toEqual(["GET /fs/list?path=%2Fw", "POST /fs/list", "GET /file?path=%2Fw"]);
    expect(sidecar.sent[1].body).toEqual({ path: "/w" });
  });

  it("give an empty listing when every route fails", async () => {
    fakeSidecar({});
    expect(await listDirectory("/w")).toEqual([]);
  });

  it("read file content from a text or a content field", async () => {
    fakeSidecar({
      "GET /fs/read?path=a": { body: "plain" },
      "POST /fs/read": { body: { content: "boxed" } },
    });
    expect(await readFile("a")).toBe("plain");
    expect(await readFile("b")).toBe("boxed");
  });

  it("explain an unreadable file instead of failing", async () => {
    fakeSidecar({ "GET /file/content?path=%2Fw%2Fa.ts": { status: 500 } });
    expect(await readFile("/w/a.ts")).toBe(
      "// Sidecar unavailable: could not read /w/a.ts\n// Sidecar 500: Internal Server Error for /file/content?path=%2Fw%2Fa.ts",
    );
  });

  it("read git status from the change list when the status routes fail", async () => {
    const sidecar = fakeSidecar({
      "GET /vcs/diff?mode=git&directory=%2Frepo": {
        body: [
          { file: "new.ts", status: "added" },
          { file: "old.ts", status: "modified" },
        ],
      },
    });
    expect(await gitStatus("/repo")).toEqual({
      staged: [],
      unstaged: ["old.ts"],
      untracked: ["new.ts"],
      conflicted: [],
      branch: "—",
    });
    // The fallbacks name the repository as the request's folder.
    expect(sidecar.requests()).toEqual([
      "GET /git/status?path=%2Frepo",
      "GET /vcs?directory=%2Frepo",
      "GET /vcs/diff?mode=git&directory=%2Frepo",
    ]);
    expect(sidecar.sent.slice(1).map((r) => r.headers.get("x-velmora-directory"))).toEqual([
      "/repo",
      "/repo",
    ]);
  });

  it("read a git status and fall back to empty lists", async () => {
    fakeSidecar({ "GET /git/status?path=r": { body: { staged: ["a", 1], unstaged: "b", branch: "main" } } });
    expect(await gitStatus("r")).toEqual({
      staged: ["a"],
      unstaged: [],
      untracked: [],
      conflicted: [],
      branch: "main",
    });
    fakeSidecar({});
    expect(await gitStatus("r")).toEqual({
      staged: [],
      unstaged: [],
      untracked: [],
      conflicted: [],
      branch: "—",
    });
  });

  it.each([
    ["a text", "diff --git", "diff --git"],
    ["a diff field", { diff: "d" }, "d"],
    ["a list of patches", [{ patch: "p1" }, { file: "x" }, { patch: "p2" }], "p1\np2"],
    ["anything else", { other: 1 }, ""],
  ])("read a diff from %s", async (_, body, text) => {
    const sidecar = fakeSidecar({ "GET /git/diff?path=%2Fmy+repo&file=src%2Fa.ts": { body } });
    expect(await gitDiff("/my repo", "src/a.ts")).toBe(text);
    expect(sidecar.sent).toHaveLength(1);
  });

  it("give notices and empty lists for git when the sidecar fails", async () => {
    const sidecar = fakeSidecar({});
    expect(await gitDiff("/r")).toBe("# Sidecar unavailable: could not load git diff");
    expect(await gitLog("/r", 5)).toEqual([]);
    expect(sidecar.requests()).toEqual([
      "GET /git/diff?path=%2Fr",
      "GET /vcs/diff?mode=git&directory=%2Fr",
      "GET /git/log?path=%2Fr&limit=5",
    ]);
  });
});

describe("changing adapters", () => {
  it.each([
    [
      "write",
      () => writeFile("/w/a", "x"),
      "POST /fs/write",
      [
        { path: "/w/a", content: "x" },
        { path: "/w/a", text: "x" },
      ],
    ],
    [
      "rename",
      () => renameFile("/w/a", "/w/b"),
      "POST /fs/rename",
      [
        { path: "/w/a", next: "/w/b" },
        { from: "/w/a", to: "/w/b" },
      ],
    ],
    ["mkdir", () => makeDirectory("/w/d"), "POST /fs/mkdir", [{ path: "/w/d" }, { dir: "/w/d" }]],
  ])("%s tries both bodies and fails with the last error", async (_, call, route, bodies) => {
    const sidecar = fakeSidecar({ [route]: { status: 400 } });
    await expect(call()).rejects.toThrow(`Sidecar 400: Bad Request for ${route.split(" ")[1]}`);
    expect(sidecar.sent.map((r) => r.body)).toEqual(bodies);
  });

  it("deletes with the query first, then the body", async () => {
    const sidecar = fakeSidecar({ "POST /fs/delete": { body: {} } });
    await deleteFile("/w/a b");
    expect(sidecar.requests()).toEqual(["DELETE /fs/delete?path=%2Fw%2Fa%20b", "POST /fs/delete"]);
  });
});

describe("the folder of a call", () => {
  it("travels with every file call, in the header and on reads also in the query", async () => {
    const sidecar = fakeSidecar({});
    await listDirectory("/w/src", "/w");
    await readFile("/w/a", "/w");
    await writeFile("/w/a", "", { root: "/w" }).catch(() => {});
    await deleteFile("/w/a", "/w").catch(() => {});
    await renameFile("/w/a", "/w/b", "/w").catch(() => {});
    await makeDirectory("/w/d", "/w").catch(() => {});
    expect(sidecar.sent.map((r) => r.headers.get("x-velmora-directory"))).toEqual(
      Array(sidecar.sent.length).fill("/w"),
    );
    expect(sidecar.requests().slice(0, 3)).toEqual([
      "GET /fs/list?path=%2Fw%2Fsrc&directory=%2Fw",
      "POST /fs/list",
      "GET /file?path=%2Fw%2Fsrc&directory=%2Fw",
    ]);
  });

  it("creating a file asks for a new one in both bodies", async () => {
    const sidecar = fakeSidecar({ "POST /fs/write": { status: 409 } });
    await expect(writeFile("/w/n", "", { root: "/w", create: true })).rejects.toThrow("Sidecar 409");
    expect(sidecar.sent.map((r) => r.body)).toEqual([
      { path: "/w/n", content: "", create: true },
      { path: "/w/n", text: "", create: true },
    ]);
  });
});

describe("staging and committing", () => {
  it.each([
    [
      "stage",
      () => gitStage(["a.ts"], "/repo"),
      "POST /git/stage",
      [{ files: ["a.ts"] }, { paths: ["a.ts"], directory: "/repo" }],
    ],
    [
      "commit",
      () => gitCommit("m", "/repo"),
      "POST /git/commit",
      [{ message: "m" }, { message: "m", directory: "/repo" }],
    ],
  ])(
    "%s names the repository in the header of both forms and the body of the second",
    async (_, call, route, bodies) => {
      const sidecar = fakeSidecar({ [route]: { status: 400 } });
      await expect(call()).rejects.toThrow("Sidecar 400");
      expect(sidecar.sent.map((r) => r.body)).toEqual(bodies);
      expect(sidecar.sent.map((r) => r.headers.get("x-velmora-directory"))).toEqual(["/repo", "/repo"]);
    },
  );

  it("refuses before any request without a repository", async () => {
    const sidecar = fakeSidecar({});
    await expect(gitStage(["a.ts"], "")).rejects.toThrow("No repository is open");
    await expect(gitCommit("m", "")).rejects.toThrow("No repository is open");
    expect(sidecar.sent).toEqual([]);
  });
});

describe("openDirectoryDialog", () => {
  it("gives the picked folder, or null when cancelled", async () => {
    vi.mocked(open).mockResolvedValueOnce("/home/ana/proj").mockResolvedValueOnce(null);
    expect(await openDirectoryDialog()).toBe("/home/ana/proj");
    expect(await openDirectoryDialog()).toBeNull();
    expect(open).toHaveBeenCalledWith({ directory: true, multiple: false });
  });

  it("falls back to the global object's dialog, and gives null when both fail", async () => {
    vi.mocked(open).mockRejectedValue(new Error("refused"));
    const globalOpen = vi.fn().mockResolvedValueOnce(["/picked"]).mockRejectedValueOnce("refused");
    window.__VELMORA_API__ = { dialog: { open: globalOpen } };
    try {
      expect(await openDirectoryDialog()).toBe("/picked");
      expect(globalOpen).toHaveBeenCalledWith({ directory: true, multiple: false });
      expect(await openDirectoryDialog()).toBeNull();
      delete window.__VELMORA_API__;
      expect(await openDirectoryDialog()).toBeNull();
    } finally {
      delete window.__VELMORA_API__;
    }
  });
});
