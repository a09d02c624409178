import { getFrameworkVersion, getIdentifier, getName, getVersion } from "./native/app";

vi.mock("./native/app", () => ({
  getName: vi.fn(),
  getVersion: vi.fn(),
  getIdentifier: vi.fn(),
  getFrameworkVersion: vi.fn(),
}));

beforeEach(() => vi.resetModules());

it("reads all four values once and keeps them", async () => {
  vi.mocked(getName).mockResolvedValue("Velmora");
  vi.mocked(getVersion).mockResolvedValue("4.0.4");
  vi.mocked(getIdentifier).mockResolvedValue("com.velmora.center");
  vi.mocked(getFrameworkVersion).mockResolvedValue("1.2.0");
  const { runtimeMeta } = await import("./runtime");
  const first = await runtimeMeta();
  expect(first).toEqual({
    name: "Velmora",
    version: "4.0.4",
    identifier: "com.velmora.center",
    framework: "1.2.0",
  });
  expect(await runtimeMeta()).toBe(first);
  expect(getName).toHaveBeenCalledTimes(1);
});

it("leaves out what cannot be read and names the application by the page title", async () => {
  document.title = "Velmora Command Center";
  vi.mocked(getName).mockRejectedValue("refused");
  vi.mocked(getVersion).mockResolvedValue("4.0.4");
  vi.mocked(getIdentifier).mockImplementation(() => {
    throw new Error("The native bridge is not available in this page");
  });
  vi.mocked(getFrameworkVersion).mockRejectedValue("refused");
  const { runtimeMeta } = await import("./runtime");
  expect(await runtimeMeta()).toEqual({ name: "Velmora Command Center", version: "4.0.4" });
});
