import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { gateway } from "../../lib/gateway";
import { useAppStore, useChatRuntime } from "../../lib/store";
import { sendWindowEvent } from "../../lib/windowEvents";
import { fakeSidecar } from "../../test/fakeSidecar";
import { useWindowKeys } from "../useWindowKeys";
import { SettingsModal } from "./SettingsModal";

function WindowKeys() {
  useWindowKeys({ togglePalette() {}, closePalette() {} });
  return null;
}

beforeEach(() => {
  useAppStore.setState({ wizardOpen: false });
  vi.spyOn(gateway.global, "health").mockResolvedValue({ healthy: true, version: "9.9.9" });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const openSettings = (detail?: unknown) => act(() => sendWindowEvent("settings.open", detail));
const dialog = () => screen.queryByRole("dialog", { name: "Settings" });
const nav = () => within(screen.getByRole("navigation", { name: "Settings navigation" }));
const current = () => nav().getByRole("button", { current: "page" }).textContent;
const closed = () => waitFor(() => expect(dialog()).toBeNull());
// The dialog starts listening for presses outside it in a task after it opened.
const listening = () => act(() => new Promise((done) => setTimeout(done)));

it("opens on the section shown last, whatever detail the event carries", async () => {
  render(<SettingsModal />);
  expect(dialog()).toBeNull();
  await openSettings("about");
  expect(current()).toBe("General");
  expect(screen.getByRole("heading", { name: "General" })).toBeInTheDocument();
  expect(
    nav()
      .getAllByRole("button")
      .map((button) => button.textContent),
  ).toEqual(["General", "Shortcuts", "Providers", "MCP", "Telegram", "OAuth", "Backup", "About"]);
  const headings = screen
    .getByRole("navigation", { name: "Settings navigation" })
    .querySelectorAll(":scope > div > div");
  expect(Array.from(headings, (heading) => heading.textContent)).toEqual([
    "General",
    "AI",
    "Integrations",
    "Data",
    "About",
  ]);

  fireEvent.click(nav().getByRole("button", { name: "About" }));
  expect(await screen.findByText("Version information and useful links.")).toBeInTheDocument();
  fireEvent.keyDown(screen.getByRole("dialog", { name: "Settings" }), { key: "Escape" });
  await closed();
  await openSettings();
  expect(current()).toBe("About");
  expect(screen.getByText("Version information and useful links.")).toBeInTheDocument();
  expect(gateway.global.health).toHaveBeenCalledTimes(2);
});

it("closes with its button and a left press on the backdrop, not with a right or Ctrl press", async () => {
  render(<SettingsModal />);
  await openSettings();
  await listening();
  const backdrop = document.querySelector(".velmora-settings-backdrop") as HTMLElement;
  const press = (init: MouseEventInit) => {
    fireEvent.pointerDown(backdrop, init);
    fireEvent.mouseDown(backdrop, init);
    fireEvent.mouseUp(backdrop, init);
    fireEvent.click(backdrop, init);
  };
  press({ button: 2 });
  press({ button: 0, ctrlKey: true });
  await act(() => Promise.resolve());
  expect(dialog()).not.toBeNull();
  press({ button: 0 });
  await closed();
  await openSettings();
  fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
  await closed();
});

it("Tab inside the open dialog leaves the chat mode alone", async () => {
  useChatRuntime.getState().setAvailable(["plan", "build", "auto"]);
  useChatRuntime.getState().setMode("plan");
  render(
    <>
      <WindowKeys />
      <SettingsModal />
    </>,
  );
  await openSettings();
  const button = nav().getByRole("button", { name: "Backup" });
  expect(fireEvent.keyDown(button, { key: "Tab" })).toBe(true);
  expect(useChatRuntime.getState().mode).toBe("plan");
  fireEvent.keyDown(button, { key: "Escape" });
  await closed();
  expect(fireEvent.keyDown(document.body, { key: "Tab" })).toBe(false);
  expect(useChatRuntime.getState().mode).toBe("build");
});

it("Escape in the provider dialog closes that dialog only", async () => {
  fakeSidecar({ "GET /config": { body: {} }, "GET /provider": { body: { all: [] } } });
  render(<SettingsModal />);
  await openSettings();
  fireEvent.click(nav().getByRole("button", { name: "Providers" }));
  const cards = await screen.findAllByRole("button", { name: "Konfigurieren" });
  fireEvent.click(cards[0]);
  const inner = screen.getByRole("dialog", { name: "Configure Anthropic" });
  fireEvent.change(within(inner).getByLabelText("API Key"), { target: { value: "typed" } });
  fireEvent.keyDown(within(inner).getByLabelText("API Key"), { key: "Escape" });
  await waitFor(() => expect(screen.queryByRole("dialog", { name: "Configure Anthropic" })).toBeNull());
  expect(dialog()).not.toBeNull();

  // What was typed and not saved is gone after switching away and back.
  fireEvent.click(nav().getByRole("button", { name: "Backup" }));
  fireEvent.click(nav().getByRole("button", { name: "Providers" }));
  fireEvent.click((await screen.findAllByRole("button", { name: "Konfigurieren" }))[0]);
  expect(
    within(screen.getByRole("dialog", { name: "Configure Anthropic" })).getByLabelText("API Key"),
  ).toHaveValue("");
});
