import { act, fireEvent, render, screen } from "@testing-library/react";
import { gateway } from "../../../lib/gateway";
import { platformName } from "../../../lib/runtimeFacts";
import { AboutSection } from "./AboutSection";

const updater = vi.hoisted(() => ({ enabled: true, run: vi.fn() }));
vi.mock("../../../lib/updater", () => ({
  get UPDATER_ENABLED() {
    return updater.enabled;
  },
  runUpdater: updater.run,
}));

afterEach(() => {
  vi.restoreAllMocks();
  updater.enabled = true;
  updater.run.mockReset();
});

const valueOf = (label: string) =>
  screen.getByText(label, { selector: "span" }).nextElementSibling?.textContent;

it.each([
  [
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15",
    "Linux",
  ],
  ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0", "Windows"],
  ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "macOS"],
  [
    "Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML)",
    "Mozilla/5.0 (PlayStation; PlayStation 5/2.26) Ap",
  ],
])("the about section names %j as %j", (agent, name) => {
  expect(platformName(agent, 48)).toBe(name);
});

it.each([
  [
    "online without a version, whatever healthy says",
    () => Promise.resolve({ healthy: false }),
    "online",
    "—",
  ],
  ["online with its version", () => Promise.resolve({ healthy: true, version: "1.4.0" }), "online", "1.4.0"],
  ["offline when the check fails", () => Promise.reject(new Error("Sidecar unreachable")), "offline", "—"],
])("shows the sidecar %s", async (_, answer, state, version) => {
  vi.spyOn(gateway.global, "health").mockImplementation(answer);
  render(<AboutSection />);
  expect(valueOf("Sidecar")).toBe("checking…");
  await screen.findByText(state);
  expect(valueOf("Sidecar Version")).toBe(version);
  // Outside the shell the application's facts cannot be read.
  expect(valueOf("Version")).toBe("—");
  expect(screen.getByText("Velmora Desktop Commander")).toBeInTheDocument();
});

it("runs the update flow once at a time and ignores its result", async () => {
  vi.spyOn(gateway.global, "health").mockResolvedValue({ healthy: true });
  let finish: (value: string) => void = () => {};
  updater.run.mockImplementation(() => new Promise((done) => (finish = done)));
  render(<AboutSection />);
  const button = screen.getByRole("button", { name: /Check for Updates/ });
  expect(button).toHaveAttribute("title", "Check for updates");
  fireEvent.click(button);
  expect(button).toHaveTextContent("Checking…");
  expect(button).toBeDisabled();
  expect(updater.run).toHaveBeenCalledWith({ alertOnFail: true });
  await act(async () => finish("failed"));
  expect(button).toHaveTextContent("Check for Updates");
  expect(button).toBeEnabled();
});

it("offers no update check when the build has the updater off", () => {
  updater.enabled = false;
  vi.spyOn(gateway.global, "health").mockResolvedValue({ healthy: true });
  render(<AboutSection />);
  const button = screen.getByRole("button", { name: /Check for Updates/ });
  expect(button).toBeDisabled();
  expect(button).toHaveTextContent("(disabled)");
  expect(button).toHaveAttribute("title", "Updates are disabled in this build");
});
