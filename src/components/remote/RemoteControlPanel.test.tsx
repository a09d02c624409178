import { act, fireEvent, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { gateway } from "../../lib/gateway";
import { RemoteControlPanel, STATUS_POLL_MS } from "./RemoteControlPanel";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const URL = "http://192.168.1.5:40123/";

function status(...answers: (object | Error)[]) {
  const spy = vi.spyOn(gateway.remote, "status");
  for (const answer of answers) {
    if (answer instanceof Error) spy.mockRejectedValueOnce(answer);
    else spy.mockResolvedValueOnce(answer as never);
  }
  return spy;
}

beforeEach(() => {
  vi.mocked(toast.success).mockReset();
  vi.mocked(toast.error).mockReset();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it("shows a running remote service with its address, code and QR code", async () => {
  status({ running: true, url: URL, pairingCode: "482913", mode: "remote" });
  render(<RemoteControlPanel />);
  expect(await screen.findByTestId("remote-url")).toHaveTextContent(URL);
  expect(screen.getByText("Active")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: /Remote \(Tailscale\)/ })).toHaveAttribute(
    "aria-pressed",
    "true",
  );
  expect(screen.getByText("Requires Tailscale installed and connected on this machine.")).toBeInTheDocument();
  expect(screen.getByTestId("remote-pairing-code")).toHaveTextContent("482913");
  const qr = screen.getByTestId("remote-qr").querySelector("svg")!;
  expect(qr.getAttribute("height")).toBe("160");
  expect(screen.getByText("Scan with your phone to open Velmora")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Stop Remote Control" })).toBeInTheDocument();
});

it("shows Active without the card while the answer has no address", async () => {
  status({ running: true });
  render(<RemoteControlPanel />);
  expect(await screen.findByText("Remote control is not running.")).toBeInTheDocument();
  expect(screen.getByText("Active")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Stop Remote Control" })).toBeInTheDocument();
});

it("a failed status read shows the service as not running", async () => {
  status(new Error("Sidecar 404: Not Found for /rc/status"));
  render(<RemoteControlPanel />);
  expect(await screen.findByText("Start it to generate a QR code.")).toBeInTheDocument();
  expect(screen.getByText("Inactive")).toBeInTheDocument();
  fireEvent.click(screen.getByRole("button", { name: /Remote \(Tailscale\)/ }));
  expect(screen.getByRole("button", { name: "Start (remote)" })).toBeInTheDocument();
});

it("starts in the chosen mode, and stops without asking again", async () => {
  const spy = status({ running: false }, { running: true, url: URL, mode: "local" });
  const start = vi.spyOn(gateway.remote, "start").mockResolvedValue();
  const stop = vi.spyOn(gateway.remote, "stop").mockResolvedValue();
  render(<RemoteControlPanel />);
  fireEvent.click(await screen.findByRole("button", { name: "Start (local)" }));
  expect(await screen.findByTestId("remote-url")).toHaveTextContent(URL);
  expect(start).toHaveBeenCalledWith("local");
  expect(toast.success).toHaveBeenCalledWith("Remote control started (local)");

  fireEvent.click(screen.getByRole("button", { name: "Stop Remote Control" }));
  expect(await screen.findByRole("button", { name: "Start (local)" })).toBeInTheDocument();
  expect(screen.queryByTestId("remote-url")).toBeNull();
  expect(stop).toHaveBeenCalled();
  expect(spy).toHaveBeenCalledTimes(2);
  expect(toast.success).toHaveBeenLastCalledWith("Remote control stopped");
});

it("a start whose status read fails still shows the running service", async () => {
  status({ running: false }, new Error("Sidecar unreachable: http://127.0.0.1:1/rc/status"));
  vi.spyOn(gateway.remote, "start").mockResolvedValue();
  render(<RemoteControlPanel />);
  fireEvent.click(await screen.findByRole("button", { name: "Start (local)" }));
  expect(await screen.findByRole("button", { name: "Stop Remote Control" })).toBeInTheDocument();
  expect(screen.getByText("Active")).toBeInTheDocument();
});

it("reports a failed start with the sidecar's message", async () => {
  status({ running: false });
  vi.spyOn(gateway.remote, "start").mockRejectedValue(
    new Error("Sidecar 503: Service Unavailable for /rc/start"),
  );
  render(<RemoteControlPanel />);
  fireEvent.click(await screen.findByRole("button", { name: /Remote \(Tailscale\)/ }));
  fireEvent.click(screen.getByRole("button", { name: "Start (remote)" }));
  await screen.findByRole("button", { name: "Start (remote)" });
  await act(async () => {});
  expect(toast.error).toHaveBeenCalledWith("Failed to start: Sidecar 503: Service Unavailable for /rc/start");
  expect(screen.getByText("Inactive")).toBeInTheDocument();
});

it("keeps the copied mark for two seconds after the first press", async () => {
  status({ running: true, url: URL, pairingCode: "482913", mode: "local" });
  const writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  render(<RemoteControlPanel />);
  await screen.findByTestId("remote-url");
  vi.useFakeTimers();
  const [urlCopy] = screen.getAllByRole("button", { name: "Copy to clipboard" });
  await act(async () => fireEvent.click(urlCopy));
  expect(writeText).toHaveBeenCalledWith(URL);
  expect(screen.getAllByLabelText("Copied")).toHaveLength(1);
  await act(async () => vi.advanceTimersByTime(1_500));
  await act(async () => fireEvent.click(urlCopy));
  await act(async () => vi.advanceTimersByTime(600));
  expect(screen.queryAllByLabelText("Copied")).toHaveLength(0);

  writeText.mockRejectedValueOnce(new Error("NotAllowedError"));
  await act(async () => fireEvent.click(urlCopy));
  expect(toast.error).toHaveBeenCalledWith("Could not copy to clipboard");
});

it("while running reads the status again, so the code shown is the live one; the mode chosen stays", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const spy = status({ running: true, url: URL, pairingCode: "111111", mode: "local" });
  spy.mockResolvedValue({ running: true, url: URL, pairingCode: "222222", mode: "local" });
  render(<RemoteControlPanel />);
  expect(await screen.findByTestId("remote-pairing-code")).toHaveTextContent("111111");
  fireEvent.click(screen.getByRole("button", { name: /Remote \(Tailscale\)/ }));
  await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
  expect(screen.getByTestId("remote-pairing-code")).toHaveTextContent("222222");
  expect(screen.getByRole("button", { name: /Remote \(Tailscale\)/ })).toHaveAttribute(
    "aria-pressed",
    "true",
  );
});

it("on a paired device says that remote access is managed on the computer and offers no start", async () => {
  status({ running: true, pairedDevice: true });
  render(<RemoteControlPanel />);
  expect(await screen.findByText("Remote access is managed on the computer.")).toBeInTheDocument();
  expect(screen.getByText("Active")).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: /^Start/ })).not.toBeInTheDocument();
  expect(screen.queryByRole("button", { name: "Stop Remote Control" })).not.toBeInTheDocument();
});
