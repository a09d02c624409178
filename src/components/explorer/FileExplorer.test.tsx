import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { open } from "../../lib/native/dialog";
import { fakeBridge } from "../../test/fakeBridge";
import { fakeSidecar, type SentRequest } from "../../test/fakeSidecar";
import { FileExplorer } from "./FileExplorer";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));
vi.mock("../../lib/native/dialog", () => ({ open: vi.fn() }));

const file = (path: string, size = 1) => ({ name: path.split(/[/\\]/).pop(), path, is_dir: false, size });
const folder = (path: string) => ({ name: path.split("/").filter(Boolean).pop(), path, is_dir: true });

interface Setup {
  listings: Record<string, object[]>;
  texts?: Record<string, string>;
  status?: (request: SentRequest) => number;
}

function setUp({ listings, texts = {}, status = () => 200 }: Setup) {
  const sidecar = fakeSidecar({
    "POST /fs/list": (request) => ({ body: listings[(request.body as { path: string }).path] ?? [] }),
    "POST /fs/read": (request) => ({
      body: { content: texts[(request.body as { path: string }).path] ?? "" },
    }),
    "POST /fs/write": (request) => ({ status: status(request) }),
    "POST /fs/mkdir": (request) => ({ status: status(request) }),
    "POST /fs/rename": (request) => ({ status: status(request) }),
    "DELETE /fs/delete?path=%2Fp%2Fa.txt": (request) => ({ status: status(request) }),
    "POST /fs/delete": () => ({ status: 409 }),
  });
  const opened: unknown[] = [];
  fakeBridge({
    open_path: (args) => {
      opened.push(args);
      return null;
    },
  });
  return { sidecar, opened, changes: () => sidecar.sent.filter((r) => !/\/fs\/(list|read)/.test(r.path)) };
}

async function openRoot(root: string) {
  vi.mocked(open).mockResolvedValueOnce(root);
  render(<FileExplorer />);
  fireEvent.click(screen.getByRole("button", { name: "Open folder" }));
  await screen.findByRole("list", { name: "Folder tree" });
}

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const row = (name: string) => screen.getByRole("button", { name: new RegExp(`^${escaped(name)}`) });
const rows = () =>
  within(screen.getByRole("list", { name: "Folder tree" }))
    .getAllByRole("button")
    .map((button) => button.textContent);

async function menuAction(name: string, action: string) {
  fireEvent.contextMenu(row(name), { clientX: 20, clientY: 30 });
  fireEvent.click(screen.getByRole("menuitem", { name: action }));
  await act(async () => {});
}

beforeEach(() => {
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
  vi.spyOn(window, "prompt").mockReturnValue(null);
  vi.spyOn(window, "confirm").mockReturnValue(true);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__VELMORA_INTERNALS__;
});

it("lists folders first, then files, by name", async () => {
  setUp({ listings: { "/p": [file("/p/b.txt"), folder("/p/A"), file("/p/a.txt")] } });
  await openRoot("/p");
  expect(rows()).toEqual(["A", "a.txt1 B", "b.txt1 B"]);
});

it("shows the first 100,000 characters of a preview and refuses files over the size limit", async () => {
  const { sidecar } = setUp({
    listings: { "/p": [file("/p/long.txt", 150_000), file("/p/huge.bin", 2_000_001)] },
    texts: { "/p/long.txt": "x".repeat(150_000) },
  });
  await openRoot("/p");
  fireEvent.click(row("huge.bin"));
  expect(toast.error).toHaveBeenCalledWith("File too large (> 2 MB)");
  fireEvent.click(row("long.txt"));
  const preview = await screen.findByLabelText("Preview");
  await vi.waitFor(() => expect(preview.textContent).toHaveLength(100_000));
  expect(sidecar.sent.filter((r) => r.path === "/fs/read").map((r) => r.body)).toEqual([
    { path: "/p/long.txt" },
  ]);
});

describe("context menu", () => {
  const tree = {
    "/p": [folder("/p/src/"), file("/p/a.txt")],
    "/p/src/": [file("/p/src/x.ts")],
  };

  it("makes a new file beside a file or inside a folder, never over an existing one", async () => {
    const { changes } = setUp({ listings: tree });
    await openRoot("/p");
    fireEvent.click(row("src"));
    await screen.findByRole("button", { name: /^x\.ts/ });
    vi.mocked(window.prompt).mockReturnValue("  y.ts  ");
    await menuAction("x.ts", "New File");
    await menuAction("src", "New File");
    expect(changes().map((r) => r.body)).toEqual([
      { path: "/p/src/y.ts", content: "", create: true },
      { path: "/p/src/y.ts", content: "", create: true },
    ]);
    expect(toast.success).toHaveBeenCalledWith("File created");
    // Reloading keeps open folders open.
    expect(await screen.findByRole("button", { name: /^x\.ts/ })).toBeInTheDocument();
  });

  it("says plainly that a name is taken", async () => {
    setUp({ listings: tree, status: () => 409 });
    await openRoot("/p");
    vi.mocked(window.prompt).mockReturnValue("a.txt");
    await menuAction("a.txt", "New File");
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Could not create file: a.txt already exists"),
    );
    vi.mocked(window.prompt).mockReturnValue("src");
    await menuAction("a.txt", "Rename");
    await vi.waitFor(() => expect(toast.error).toHaveBeenCalledWith("Could not rename: src already exists"));
  });

  it.each(["a/b", "a\\b", ".", "..", "a\0b"])("refuses the name %j before any request", async (name) => {
    const { changes } = setUp({ listings: tree });
    await openRoot("/p");
    vi.mocked(window.prompt).mockReturnValue(name);
    for (const action of ["New File", "New Folder", "Rename"]) await menuAction("a.txt", action);
    expect(changes()).toEqual([]);
    expect(toast.error).toHaveBeenCalledTimes(3);
  });

  it("renames within the folder the tree listed the entry under, and not to the same or no name", async () => {
    const { changes } = setUp({ listings: { "C:\\p": [file("C:\\p\\a.txt")] } });
    await openRoot("C:\\p");
    for (const typed of [null, "", "   ", " a.txt "]) {
      vi.mocked(window.prompt).mockReturnValue(typed);
      await menuAction("a.txt", "Rename");
    }
    expect(changes()).toEqual([]);
    vi.mocked(window.prompt).mockReturnValue("b.txt");
    await menuAction("a.txt", "Rename");
    expect(changes().map((r) => r.body)).toEqual([{ path: "C:\\p\\a.txt", next: "C:\\p/b.txt" }]);
    expect(changes()[0].headers.get("x-velmora-directory")).toBe("C:\\p");
  });

  it("deletes the previewed file and empties the preview; a full folder is refused in words", async () => {
    setUp({ listings: tree, texts: { "/p/a.txt": "alpha" } });
    await openRoot("/p");
    fireEvent.click(row("a.txt"));
    await screen.findByText("alpha");
    await menuAction("a.txt", "Delete");
    expect(window.confirm).toHaveBeenCalledWith("Delete a.txt?");
    await vi.waitFor(() => expect(toast.success).toHaveBeenCalledWith("Deleted"));
    expect(screen.getByText("Select a file")).toBeInTheDocument();
    await menuAction("src", "Delete");
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Could not delete: the folder src is not empty"),
    );
  });

  it("reveals the containing folder, never the entry itself", async () => {
    const { opened } = setUp({ listings: tree });
    await openRoot("/p");
    fireEvent.click(row("src"));
    await screen.findByRole("button", { name: /^x\.ts/ });
    await menuAction("x.ts", "Reveal in Finder");
    await menuAction("src", "Reveal in Finder");
    expect(opened).toEqual([
      { path: "/p/src/", appName: null },
      { path: "/p", appName: null },
    ]);
  });

  it("closes without acting on a click elsewhere in the panel", async () => {
    const { changes, opened } = setUp({ listings: tree });
    await openRoot("/p");
    fireEvent.contextMenu(row("a.txt"), { clientX: 5, clientY: 5 });
    expect(screen.getByRole("menu")).toHaveStyle({ left: "5px", top: "5px" });
    fireEvent.click(screen.getByText("Select a file"));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(changes()).toEqual([]);
    expect(opened).toEqual([]);
  });
});
