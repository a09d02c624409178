import { render, screen } from "@testing-library/react";
import { gateway } from "../lib/gateway";
import { InfoTab } from "./InfoTab";
import { platformName } from "../lib/runtimeFacts";

it.each([
  ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "macOS"],
  ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0", "Windows"],
  ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "Linux"],
  ["Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15", "Mozilla/5.0 (PlayStation; PlaySt"],
])("the platform of %j is %j", (agent, name) => {
  expect(platformName(agent)).toBe(name);
});

const valueOf = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

afterEach(() => vi.restoreAllMocks());

it.each([
  ["its version", () => Promise.resolve({ healthy: true, version: "2.0.1" }), "2.0.1"],
  ["online without a version", () => Promise.resolve({ healthy: true }), "online"],
  ["offline when the check fails", () => Promise.reject(new Error("Sidecar unreachable")), "offline"],
])("shows the sidecar as %s", async (_, answer, shown) => {
  vi.spyOn(gateway.global, "health").mockImplementation(answer);
  render(<InfoTab />);
  expect(screen.getByText("Build Info")).toBeInTheDocument();
  expect(valueOf("Sidecar")).toBe("—");
  await vi.waitFor(() => expect(valueOf("Sidecar")).toBe(shown));
  // Outside the shell the application's facts cannot be read.
  expect(valueOf("Version")).toBe("—");
});
