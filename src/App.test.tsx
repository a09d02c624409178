import { act, render, screen } from "@testing-library/react";
import { App } from "./App";
import { setLocale } from "./i18n";
import { gateway } from "./lib/gateway";
import { fakeBridge } from "./test/fakeBridge";
import { stubLayoutDom } from "./test/layoutDom";

const menu = vi.hoisted(() => ({ createMenu: vi.fn() }));
vi.mock("./menu", () => menu);

beforeEach(() => {
  stubLayoutDom();
  menu.createMenu.mockReset().mockResolvedValue(null);
  vi.spyOn(gateway.global, "health").mockRejectedValue(new Error("Sidecar unreachable"));
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__VELMORA_INTERNALS__;
});

it("applies the stored appearance and shows the shell with its toast area", () => {
  localStorage.setItem("velmora.theme", "atelier-noir");
  render(<App />);
  expect(document.documentElement.dataset.theme).toBe("atelier-noir");
  expect(document.documentElement).toHaveClass("dark");
  expect(screen.getByText("Starting engine…")).toBeInTheDocument();
  expect(screen.getByLabelText(/Notifications/)).toBeInTheDocument();
  localStorage.removeItem("velmora.theme");
});

it("builds no menu outside the shell", () => {
  render(<App />);
  expect(menu.createMenu).not.toHaveBeenCalled();
});

it("builds the menu inside the shell at start and after each change of language", async () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  fakeBridge({ "plugin:store|load": () => Promise.reject("no store here") });
  menu.createMenu.mockRejectedValueOnce(new Error("no menu here"));
  render(<App />);
  expect(menu.createMenu).toHaveBeenCalledTimes(1);
  await vi.waitFor(() => expect(logged).toHaveBeenCalledWith("Failed to create the menu", expect.any(Error)));

  await act(() => setLocale("de").catch(() => {}));
  expect(menu.createMenu).toHaveBeenCalledTimes(2);
  const trigger = menu.createMenu.mock.calls[1][0] as (id: string) => void;
  const heard = vi.fn();
  window.addEventListener("menu-trigger", (event) => heard((event as CustomEvent).detail), { once: true });
  trigger("common.goBack");
  expect(heard).toHaveBeenCalledWith("common.goBack");
  await act(() => setLocale("en").catch(() => {}));
});
