import { commands } from "./bindings";
import { initI18n } from "./i18n";
import { openUrl } from "./lib/native/opener";
import { relaunch } from "./lib/native/process";
import { runUpdater } from "./lib/updater";
import { buildMenu, createMenu, type MenuEntry, type Submenu } from "./menu";

vi.mock("./bindings", () => ({ commands: { killSidecar: vi.fn(), installCli: vi.fn() } }));
vi.mock("./i18n", async (original) => ({
  ...(await original<typeof import("./i18n")>()),
  initI18n: vi.fn(),
}));
vi.mock("./lib/native/opener", () => ({ openUrl: vi.fn() }));
vi.mock("./lib/native/process", () => ({ relaunch: vi.fn() }));
vi.mock("./lib/updater", () => ({ runUpdater: vi.fn(), UPDATER_ENABLED: true }));

const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)";

function useAgent(agent: string) {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
}

function find(menu: Submenu[], text: string): Extract<MenuEntry, { kind: "item" }> {
  for (const submenu of menu) {
    for (const entry of submenu.items) if (entry.kind === "item" && entry.text === text) return entry;
  }
  throw new Error(`no item ${text}`);
}

beforeEach(() => {
  vi.clearAllMocks();
  vi.mocked(openUrl).mockResolvedValue();
  vi.mocked(relaunch).mockResolvedValue();
});

afterEach(() => vi.restoreAllMocks());

it("builds nothing on this platform, however often it is called", async () => {
  useAgent(LINUX);
  const trigger = vi.fn();
  expect(await createMenu(trigger)).toBeNull();
  expect(await createMenu(trigger)).toBeNull();
  expect(initI18n).not.toHaveBeenCalled();
});

it("builds the menu on macOS once the language is known", async () => {
  useAgent(MAC);
  const menu = await createMenu(vi.fn());
  expect(initI18n).toHaveBeenCalledTimes(1);
  expect(menu?.map((submenu) => submenu.text)).toEqual(["Velmora", "File", "Edit", "View", "Help"]);
});

it("dispatches the layout's commands with their shortcuts", () => {
  const trigger = vi.fn();
  const menu = buildMenu(trigger);
  const shortcuts = menu[1].items
    .concat(menu[3].items)
    .flatMap((entry) => (entry.kind === "item" ? [[entry.text, entry.accelerator ?? null]] : []));
  expect(shortcuts).toEqual([
    ["New Session", "Shift+Cmd+S"],
    ["Open Project...", "Cmd+O"],
    ["Toggle Sidebar", "Cmd+B"],
    ["Toggle Terminal", "Ctrl+`"],
    ["Toggle File Tree", null],
    ["Back", null],
    ["Forward", null],
    ["Previous Session", "Option+ArrowUp"],
    ["Next Session", "Option+ArrowDown"],
  ]);
  for (const [text] of shortcuts) find(menu, text as string).action();
  expect(trigger.mock.calls.map(([id]) => id)).toEqual([
    "session.new",
    "project.open",
    "sidebar.toggle",
    "terminal.toggle",
    "fileTree.toggle",
    "common.goBack",
    "common.goForward",
    "session.previous",
    "session.next",
  ]);
});

it("runs the update check and restarts even when the sidecar cannot be stopped", async () => {
  const menu = buildMenu(vi.fn());
  const check = find(menu, "Check for Updates...");
  expect(check.enabled).toBe(true);
  check.action();
  expect(runUpdater).toHaveBeenCalledWith({ alertOnFail: true });

  vi.mocked(commands.killSidecar).mockRejectedValue("gone");
  find(menu, "Restart").action();
  await vi.waitFor(() => expect(relaunch).toHaveBeenCalledTimes(1));
});

it("opens the help pages in the browser", () => {
  const menu = buildMenu(vi.fn());
  find(menu, "Report a Bug").action();
  find(menu, "Share Feedback").action();
  const urls = vi.mocked(openUrl).mock.calls.map(([url]) => new URL(url));
  expect(urls.map((url) => [url.pathname.endsWith("/issues/new"), url.searchParams.get("template")])).toEqual(
    [
      [true, "bug_report.yml"],
      [true, "feature_request.yml"],
    ],
  );
  find(menu, "Velmora Documentation").action();
  expect(new URL(vi.mocked(openUrl).mock.calls[2][0]).pathname).toBe("/docs");
});
