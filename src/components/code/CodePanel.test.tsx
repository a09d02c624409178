import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { open } from "../../lib/native/dialog";
import { fakeSidecar, type SentRequest } from "../../test/fakeSidecar";
import { stubLayoutDom } from "../../test/layoutDom";
import { CodePanel } from "./CodePanel";
import { diffLineClass } from "./diffLines";
import { extensionOfPath, extensionToLanguage } from "./languages";
import { baseName } from "./names";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));
vi.mock("../../lib/native/dialog", () => ({ open: vi.fn() }));
// The real editor is exercised in the page tests; here it shows what it was given.
vi.mock("./CodeEditor", () => ({
  CodeEditor: ({ content, language }: { content: string; language: string }) => (
    <pre data-testid="editor" data-language={language}>
      {content}
    </pre>
  ),
}));

const pick = (...answers: (string | null)[]) => {
  for (const answer of answers) vi.mocked(open).mockResolvedValueOnce(answer);
};

const entry = (path: string, extra: object = {}) => ({ name: path.split("/").pop(), path, ...extra });

/** The sidecar's answers: listings by folder, texts by file. */
function sidecarWith(listings: Record<string, object[]>, texts: Record<string, string> = {}) {
  return fakeSidecar({
    "POST /fs/list": (request: SentRequest) => {
      const listing = listings[(request.body as { path: string }).path];
      return listing ? { body: listing } : { status: 404 };
    },
    "POST /fs/read": (request: SentRequest) => {
      const path = (request.body as { path: string }).path;
      return { body: { content: texts[path] ?? `text of ${path}` } };
    },
  });
}

beforeEach(() => {
  stubLayoutDom();
  vi.mocked(open).mockReset();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
});
afterEach(() => vi.unstubAllGlobals());

async function openProject(path = "/p") {
  pick(path);
  fireEvent.click(screen.getByRole("button", { name: "Open directory" }));
  await screen.findByRole("button", { name: "Switch" });
}

const treeNames = () =>
  within(screen.getByRole("list", { name: "File tree" }))
    .getAllByRole("button")
    .map((row) => row.textContent);

describe("languages and names", () => {
  it.each([
    ["app.test.TSX", "typescript"],
    ["x.mjs", "javascript"],
    ["Makefile", "text"],
    ["style.scss", "scss"],
    ["q.SQL", "sql"],
    ["c.yml", "yaml"],
    ["README.mdx", "markdown"],
  ])("%s opens as %s", (path, language) => {
    expect(extensionToLanguage(extensionOfPath(path))).toBe(language);
  });

  it.each([
    ["C:\\work\\proj", "proj"],
    ["/home/ana/proj/", "proj"],
  ])("the header names %s as %s", (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ["--- a/x", "text-red-400"],
    ["+++ b/x", "text-green-400"],
    ["@@ -1 +1 @@", "text-sky-400"],
    [" context", "text-neutral-300"],
  ])("the diff line %j is %s", (line, tone) => {
    expect(diffLineClass(line)).toBe(tone);
  });
});

describe("files mode", () => {
  it("cancelling the picker changes nothing, also with a directory open", async () => {
    const sidecar = sidecarWith({ "/p": [entry("/p/a.ts", { size: 3 })] });
    render(<CodePanel />);
    pick(null);
    fireEvent.click(screen.getByRole("button", { name: "Open directory" }));
    await act(async () => {});
    expect(screen.getByText("No project open")).toBeInTheDocument();

    await openProject();
    fireEvent.click(await screen.findByRole("button", { name: /a\.ts/ }));
    await screen.findByTestId("editor");
    pick(null);
    fireEvent.click(screen.getByRole("button", { name: "Switch" }));
    await act(async () => {});
    expect(screen.getByTestId("editor")).toHaveTextContent("text of /p/a.ts");
    expect(sidecar.sent.every((request) => request.headers.get("x-velmora-directory") === "/p")).toBe(true);
  });

  it("leaves out hidden names and keeps the sidecar's order", async () => {
    sidecarWith({
      "/p": [
        "zeta.ts",
        ".git",
        "node_modules",
        ".env",
        ".gitignore",
        ".env.example",
        ".github",
        "dist",
        "a.md",
      ].map((name) => entry(`/p/${name}`)),
    });
    render(<CodePanel />);
    await openProject();
    await screen.findByRole("list", { name: "File tree" });
    expect(treeNames()).toEqual(["zeta.ts", ".env", ".gitignore", ".env.example", "a.md"]);
  });

  it("opens a file of 2,000,000 bytes and refuses one byte more before any request", async () => {
    const sidecar = sidecarWith({
      "/p": [entry("/p/limit.txt", { size: 2_000_000 }), entry("/p/over.txt", { size: 2_000_001 })],
    });
    render(<CodePanel />);
    await openProject();
    fireEvent.click(await screen.findByRole("button", { name: /over\.txt/ }));
    expect(toast.error).toHaveBeenCalledWith("File too large (> 2 MB)");
    fireEvent.click(screen.getByRole("button", { name: /limit\.txt/ }));
    expect(await screen.findByTestId("editor")).toHaveTextContent("text of /p/limit.txt");
    expect(sidecar.requests().filter((r) => r === "POST /fs/read")).toHaveLength(1);
  });

  it("closing the active last tab activates the one before; closing another keeps the active", async () => {
    const sidecar = sidecarWith({
      "/p": ["a.ts", "b.ts", "c.ts", "d.ts"].map((name) => entry(`/p/${name}`)),
    });
    render(<CodePanel />);
    await openProject();
    for (const name of ["a.ts", "b.ts", "c.ts"]) {
      fireEvent.click(await screen.findByRole("button", { name }));
      await screen.findByText(`text of /p/${name}`);
    }
    // A tab that is open is only selected, never read again.
    fireEvent.click(screen.getByRole("button", { name: "a.ts" }));
    fireEvent.click(screen.getByRole("button", { name: "c.ts" }));
    expect(sidecar.requests().filter((r) => r === "POST /fs/read")).toHaveLength(3);
    const tabs = () => screen.getByRole("tablist", { name: "Open files" });
    fireEvent.click(within(tabs()).getByRole("button", { name: "Close c.ts" }));
    expect(within(tabs()).getByRole("tab", { selected: true })).toHaveTextContent("b.ts");
    fireEvent.click(within(tabs()).getByRole("button", { name: "Close a.ts" }));
    expect(within(tabs()).getByRole("tab", { selected: true })).toHaveTextContent("b.ts");
    expect(screen.getByTestId("editor")).toHaveTextContent("text of /p/b.ts");
    expect(screen.getByTestId("editor")).toHaveAttribute("data-language", "typescript");
  });

  it("drops answers for the folder it was switched away from", async () => {
    let answerOld: (() => void) | undefined;
    fakeSidecar({
      "POST /fs/list": (request) => {
        const path = (request.body as { path: string }).path;
        return { body: path === "/old" ? [entry("/old/old.ts")] : [entry("/new/new.ts")] };
      },
    });
    const realFetch = globalThis.fetch;
    vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
      if (init.body && String(init.body).includes("/old")) {
        return new Promise((resolve) => {
          answerOld = () => resolve(realFetch(url, init));
        });
      }
      return realFetch(url, init);
    });
    render(<CodePanel />);
    pick("/old");
    fireEvent.click(screen.getByRole("button", { name: "Open directory" }));
    await vi.waitFor(() => expect(answerOld).toBeDefined());
    pick("/new");
    fireEvent.click(screen.getByRole("button", { name: "Switch" }));
    await screen.findByRole("button", { name: "new.ts" });
    await act(async () => answerOld!());
    expect(treeNames()).toEqual(["new.ts"]);
  });
});

describe("git mode", () => {
  function gitSidecar(commit: (request: SentRequest) => { status?: number; body?: unknown }) {
    let staged: string[] = [];
    const sidecar = fakeSidecar({
      "POST /fs/list": { body: [] },
      "GET /git/status?path=%2Frepo": () => ({
        body: { branch: "main", staged, unstaged: ["a.ts"], untracked: ["n.ts"] },
      }),
      "GET /git/log?path=%2Frepo&limit=20": {
        body: [{ hash: "0123456789", message: "First", author: "Ana" }],
      },
      "GET /git/diff?path=%2Frepo": { body: { diff: "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new" } },
      "POST /git/stage": (request) => {
        staged = [...staged, ...(request.body as { files: string[] }).files];
        return { body: {} };
      },
      "POST /git/commit": commit,
    });
    return sidecar;
  }

  async function openGit() {
    render(<CodePanel />);
    await openProject("/repo");
    fireEvent.click(screen.getByRole("button", { name: "Git" }));
    await screen.findByText("main");
  }

  it("stages by click, and commits once however often Enter is pressed", async () => {
    const sidecar = gitSidecar(() => ({ body: {} }));
    const realFetch = globalThis.fetch;
    const held: (() => void)[] = [];
    vi.stubGlobal("fetch", (url: string, init: RequestInit) =>
      String(url).endsWith("/git/commit")
        ? new Promise((resolve) => held.push(() => resolve(realFetch(url, init))))
        : realFetch(url, init),
    );
    await openGit();
    expect(screen.getByText("Modified (1)")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "a.ts" }));
    await screen.findByText("Staged (1)");
    expect(sidecar.sent.find((r) => r.path === "/git/stage")?.headers.get("x-velmora-directory")).toBe(
      "/repo",
    );

    const input = screen.getByPlaceholderText("Commit message…");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(toast.error).toHaveBeenCalledWith("Enter a commit message");
    expect(held).toHaveLength(0);

    fireEvent.change(input, { target: { value: "Second " } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.keyDown(input, { key: "Enter" });
    await vi.waitFor(() => expect(held).toHaveLength(1));
    held[0]();
    await vi.waitFor(() => expect(toast.success).toHaveBeenCalledWith("Committed"));
    fireEvent.keyDown(input, { key: "Enter" });
    expect(held).toHaveLength(1);
    expect(sidecar.sent.filter((r) => r.path === "/git/commit").map((r) => r.body)).toEqual([
      { message: "Second " },
    ]);
    expect(input).toHaveValue("");
  });

  it("lists a conflicted file apart, and staging marks it resolved", async () => {
    let resolved = false;
    const sidecar = fakeSidecar({
      "POST /fs/list": { body: [] },
      "GET /git/status?path=%2Frepo": () => ({
        body: resolved
          ? { branch: "main", staged: ["m.ts"], unstaged: [], untracked: [], conflicted: [] }
          : { branch: "main", staged: [], unstaged: [], untracked: [], conflicted: ["m.ts"] },
      }),
      "GET /git/log?path=%2Frepo&limit=20": { body: [] },
      "POST /git/stage": () => {
        resolved = true;
        return { body: {} };
      },
    });
    await openGit();
    expect(screen.getByText("Conflicted (1)")).toBeInTheDocument();
    expect(screen.queryByText(/^Modified/)).not.toBeInTheDocument();
    const row = screen.getByRole("button", { name: "m.ts" });
    expect(row).toHaveAttribute("title", "Click to stage and mark resolved");
    fireEvent.click(row);
    await screen.findByText("Staged (1)");
    expect(screen.queryByText(/^Conflicted/)).not.toBeInTheDocument();
    expect(sidecar.sent.find((r) => r.path === "/git/stage")?.body).toEqual({ files: ["m.ts"] });
  });

  it("keeps the message and says why when the commit fails", async () => {
    gitSidecar(() => ({ status: 400 }));
    await openGit();
    const input = screen.getByPlaceholderText("Commit message…");
    fireEvent.change(input, { target: { value: "Broken" } });
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith(
        "Commit failed: Error: Sidecar 400: Bad Request for /git/commit",
      ),
    );
    expect(input).toHaveValue("Broken");
  });

  it("loads the diff only with History, and keeps it when Changes is shown again", async () => {
    gitSidecar(() => ({ body: {} }));
    await openGit();
    expect(screen.getByText("No diff loaded — switch to History tab to load.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    expect(await screen.findByText("-old")).toHaveClass("text-red-400");
    expect(screen.getByText("+++ b/x")).toHaveClass("text-green-400");
    expect(screen.getByText("0123456")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Changes" }));
    await screen.findByText("Modified (1)");
    expect(screen.getByText("+new")).toBeInTheDocument();
  });
});
