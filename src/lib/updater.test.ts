import { commands } from "../bindings";
import { ask, message } from "./native/dialog";
import { relaunch } from "./native/process";
import { check, type Update } from "./native/updater";

vi.mock("../bindings", () => ({ commands: { killSidecar: vi.fn() } }));
vi.mock("./native/dialog", () => ({ ask: vi.fn(), message: vi.fn() }));
vi.mock("./native/process", () => ({ relaunch: vi.fn() }));
vi.mock("./native/updater", () => ({ check: vi.fn() }));

const kill = vi.mocked(commands.killSidecar);
const messageMock = vi.mocked(message);
const askMock = vi.mocked(ask);

function release(overrides: Partial<Record<"download" | "install", () => Promise<void>>> = {}) {
  return {
    version: "4.1.0",
    download: vi.fn(async () => {}),
    install: vi.fn(async () => {}),
    ...overrides,
  } as unknown as Update & { download: ReturnType<typeof vi.fn>; install: ReturnType<typeof vi.fn> };
}

async function updater(enabled = true) {
  window.__VELMORA__ = { updaterEnabled: enabled, wsl: false, platform: "desktop-command" };
  vi.resetModules();
  return import("./updater");
}

const titles = () => messageMock.mock.calls.map(([, options]) => (options as { title: string }).title);

beforeEach(() => {
  vi.clearAllMocks();
  messageMock.mockResolvedValue();
  askMock.mockResolvedValue(true);
  kill.mockResolvedValue(null);
  vi.mocked(relaunch).mockResolvedValue();
});

it("reads the shell's flag once, before the connection replaces it", async () => {
  const { UPDATER_ENABLED, runUpdater } = await updater(false);
  window.__VELMORA__ = { serverURL: "http://127.0.0.1:1", username: "u", password: "p", platform: "x" };
  expect(UPDATER_ENABLED).toBe(false);
  expect(await runUpdater({ alertOnFail: true })).toBe("disabled");
  expect(messageMock).toHaveBeenCalledWith(
    "Updates are not enabled in this build.",
    expect.objectContaining({ title: "Updates Disabled" }),
  );
  expect(check).not.toHaveBeenCalled();
});

it.each([
  [
    "the check fails",
    () => vi.mocked(check).mockRejectedValue("unreachable"),
    "failed",
    "Update Check Failed",
    "Velmora could not check for updates. Please try again later.",
  ],
  [
    "there is no newer release",
    () => vi.mocked(check).mockResolvedValue(null),
    "current",
    "No Updates Available",
    "You are already running the latest Velmora build.",
  ],
  [
    "the download fails",
    () => vi.mocked(check).mockResolvedValue(release({ download: async () => Promise.reject("404") })),
    "failed",
    "Update Download Failed",
    "Velmora could not download the update package.",
  ],
])("tells once and keeps the sidecar when %s", async (_, arrange, result, title, text) => {
  arrange();
  const { runUpdater } = await updater();
  expect(await runUpdater({ alertOnFail: true })).toBe(result);
  expect(messageMock).toHaveBeenCalledTimes(1);
  expect(messageMock).toHaveBeenCalledWith(text, expect.objectContaining({ title }));
  expect(kill).not.toHaveBeenCalled();
  expect(askMock).not.toHaveBeenCalled();

  messageMock.mockClear();
  expect(await runUpdater({ alertOnFail: false })).toBe(result);
  expect(messageMock).not.toHaveBeenCalled();
});

it("installs nothing and keeps the sidecar when the user declines", async () => {
  const update = release();
  vi.mocked(check).mockResolvedValue(update);
  askMock.mockResolvedValue(false);
  const { runUpdater } = await updater();
  expect(await runUpdater({ alertOnFail: true })).toBe("cancelled");
  expect(askMock).toHaveBeenCalledWith(
    "Version 4.1.0 has been downloaded. Install it and relaunch Velmora now?",
    expect.objectContaining({ title: "Update Ready" }),
  );
  expect(update.install).not.toHaveBeenCalled();
  expect(kill).not.toHaveBeenCalled();
});

it("stops the sidecar, installs, stops it again and relaunches", async () => {
  const order: string[] = [];
  const update = release({ install: async () => void order.push("install") });
  vi.mocked(check).mockResolvedValue(update);
  kill.mockImplementation(async () => {
    order.push("kill");
    throw "already stopped";
  });
  vi.mocked(relaunch).mockImplementation(async () => void order.push("relaunch"));
  const { runUpdater } = await updater();
  expect(await runUpdater({ alertOnFail: false })).toBe("updated");
  expect(order).toEqual(["kill", "install", "kill", "relaunch"]);
  expect(messageMock).not.toHaveBeenCalled();
});

it("tells of a failed install even without alertOnFail and offers to restart", async () => {
  vi.mocked(check).mockResolvedValue(release({ install: async () => Promise.reject("signature mismatch") }));
  askMock.mockResolvedValueOnce(true).mockResolvedValueOnce(true);
  const { runUpdater } = await updater();
  expect(await runUpdater({ alertOnFail: false })).toBe("failed");
  expect(messageMock).toHaveBeenCalledWith(
    "Velmora could not install the downloaded update.",
    expect.objectContaining({ title: "Update Install Failed" }),
  );
  expect(askMock.mock.calls[1][1]).toEqual(expect.objectContaining({ title: "Restart Velmora" }));
  expect(kill).toHaveBeenCalledTimes(1);
  expect(relaunch).toHaveBeenCalledTimes(1);
});

it("stays put after a failed install when the user declines the restart", async () => {
  vi.mocked(check).mockResolvedValue(release({ install: async () => Promise.reject("x") }));
  askMock.mockResolvedValueOnce(true).mockResolvedValueOnce(false);
  const { runUpdater } = await updater();
  expect(await runUpdater({ alertOnFail: true })).toBe("failed");
  expect(titles()).toEqual(["Update Install Failed"]);
  expect(relaunch).not.toHaveBeenCalled();
});

it("falls back to the page's own boxes when the dialog facility is refused", async () => {
  messageMock.mockRejectedValue("Command plugin:dialog|message not allowed by ACL");
  askMock.mockRejectedValue("Command plugin:dialog|message not allowed by ACL");
  const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
  const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
  vi.mocked(check).mockResolvedValueOnce(null).mockResolvedValueOnce(release());
  const { runUpdater } = await updater();
  expect(await runUpdater({ alertOnFail: true })).toBe("current");
  expect(alert).toHaveBeenCalledWith(
    "No Updates Available\n\nYou are already running the latest Velmora build.",
  );
  expect(await runUpdater({ alertOnFail: true })).toBe("cancelled");
  expect(confirm).toHaveBeenCalledWith(
    "Update Ready\n\nVersion 4.1.0 has been downloaded. Install it and relaunch Velmora now?",
  );
});
