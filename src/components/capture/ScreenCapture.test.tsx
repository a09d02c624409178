import { fireEvent, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { fakeBridge } from "../../test/fakeBridge";
import { ScreenCapture } from "./ScreenCapture";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

afterEach(() => {
  delete window.__VELMORA_INTERNALS__;
  vi.clearAllMocks();
});

const buttons = () =>
  ["Full Screen", "Select Area", "Window"].map((name) => screen.getByRole("button", { name }));

it.each([
  ["Full Screen", "fullscreen"],
  ["Select Area", "area"],
  ["Window", "window"],
])("%s ends with the platform's refusal and enables the buttons again", async (label, mode) => {
  let release: () => void = () => {};
  const modes: unknown[] = [];
  fakeBridge({
    capture_screen: (args) => {
      modes.push(args.mode);
      return new Promise(
        (_, reject) => (release = () => reject("Screen capture is only supported on macOS")),
      );
    },
  });
  render(<ScreenCapture />);
  expect(screen.getByRole("button", { name: "Full Screen" })).toHaveAttribute(
    "title",
    "Capture the entire display",
  );
  fireEvent.click(screen.getByRole("button", { name: label }));
  await vi.waitFor(() => expect(modes).toEqual([mode]));
  for (const button of buttons()) expect(button).toBeDisabled();
  release();
  await vi.waitFor(() =>
    expect(toast.error).toHaveBeenCalledWith("Screen capture is only supported on macOS"),
  );
  for (const button of buttons()) expect(button).toBeEnabled();
  expect(screen.queryByAltText("Screenshot preview")).toBeNull();
});

it.each([
  ["User cancelled", "info", "Screenshot cancelled"],
  ["denied", "error", "Screenshot failed: denied. Check Screen Recording permission in System Settings."],
])("a failure %j shows %s %j", async (error, kind, text) => {
  fakeBridge({ capture_screen: () => Promise.reject(error) });
  render(<ScreenCapture />);
  fireEvent.click(screen.getByRole("button", { name: "Window" }));
  await vi.waitFor(() => expect(toast[kind as "info" | "error"]).toHaveBeenCalledWith(text));
});

it("previews an image, tells that sending is not wired, and discards it", async () => {
  fakeBridge({ capture_screen: () => "data:image/png;base64,iVBORw0KGgo=" });
  render(<ScreenCapture />);
  fireEvent.click(screen.getByRole("button", { name: "Full Screen" }));
  expect(await screen.findByAltText("Screenshot preview")).toHaveAttribute(
    "src",
    "data:image/png;base64,iVBORw0KGgo=",
  );
  fireEvent.click(screen.getByRole("button", { name: "Send to Chat & Analyse" }));
  expect(toast.info).toHaveBeenCalledWith("Send to Chat: wire onSendToChat prop in Layout wave");
  fireEvent.click(screen.getByRole("button", { name: "Discard" }));
  expect(screen.queryByAltText("Screenshot preview")).toBeNull();
});
