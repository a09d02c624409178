import { act, fireEvent, render, screen } from "@testing-library/react";
import { gateway, type Health } from "../lib/gateway";
import { useChatRuntime } from "../lib/store";
import { sendWindowEvent } from "../lib/windowEvents";
import { CHARACTER_KEY } from "./character/characters";
import { StatusBar } from "./StatusBar";
import { applicationText } from "./statusText";

let health: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  health = vi.spyOn(gateway.global, "health");
  vi.spyOn(gateway.config, "get").mockResolvedValue({});
  useChatRuntime.setState({ mode: "build", provider: "", model: "" });
  localStorage.removeItem(CHARACTER_KEY);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it("checks health at start and 10 s after each check, going offline and back", async () => {
  vi.useFakeTimers();
  const up = (): Promise<Health> => Promise.resolve({ healthy: true, version: "1.4.0" });
  health
    .mockImplementationOnce(up)
    .mockRejectedValueOnce(new Error("Sidecar unreachable"))
    .mockImplementation(up);
  render(<StatusBar />);
  expect(screen.getByText("Connecting…")).toBeInTheDocument();
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(screen.getByText("Connected")).toBeInTheDocument();
  expect(screen.getByText("Sidecar 1.4.0")).toBeInTheDocument();

  await act(() => vi.advanceTimersByTimeAsync(9_999));
  expect(health).toHaveBeenCalledTimes(1);
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(screen.getByText("Sidecar offline")).toBeInTheDocument();
  expect(screen.queryByText(/^Sidecar 1/)).toBeNull();

  await act(() => vi.advanceTimersByTimeAsync(10_000));
  expect(screen.getByText("Connected")).toBeInTheDocument();
  expect(health).toHaveBeenCalledTimes(3);
});

it("stops checking when it goes away", async () => {
  vi.useFakeTimers();
  health.mockResolvedValue({ healthy: true });
  const view = render(<StatusBar />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  view.unmount();
  await vi.advanceTimersByTimeAsync(60_000);
  expect(health).toHaveBeenCalledTimes(1);
});

it.each([
  ["both chosen", "openai", "gpt-5", "build · openai/gpt-5"],
  ["a provider without a model", "openai", "", null],
  ["a model without a provider", "", "gpt-5", null],
])("shows the model field with %s", (_, provider, model, shown) => {
  health.mockResolvedValue({ healthy: true });
  useChatRuntime.setState({ provider, model });
  render(<StatusBar />);
  const field = screen.queryByText(/ · /);
  expect(field?.textContent ?? null).toBe(shown);
});

describe("character label", () => {
  beforeEach(() => health.mockResolvedValue({ healthy: true }));
  const label = () => screen.getByRole("button", { name: /◈/ }).textContent;

  it("starts with the stored id and takes the sidecar's when it is a character", async () => {
    localStorage.setItem(CHARACTER_KEY, "humorous");
    vi.spyOn(gateway.config, "get").mockResolvedValue({ character: "professional" });
    render(<StatusBar />);
    expect(label()).toBe("◈ Humorous");
    await vi.waitFor(() => expect(label()).toBe("◈ Professional"));
  });

  it("keeps the stored id when the configuration fails or names no character", async () => {
    localStorage.setItem(CHARACTER_KEY, "bogus");
    const get = vi.spyOn(gateway.config, "get").mockResolvedValue({ character: "pirate" });
    render(<StatusBar />);
    await vi.waitFor(() => expect(get).toHaveBeenCalled());
    expect(label()).toBe("◈ Standard");
  });

  it("keeps a choice announced before the start-up lookup answers", async () => {
    let answer!: (config: { character: string }) => void;
    vi.spyOn(gateway.config, "get").mockReturnValue(new Promise((done) => (answer = done)));
    render(<StatusBar />);
    act(() => sendWindowEvent("character.changed", { id: "humorous" }));
    await act(async () => answer({ character: "neutral" }));
    expect(label()).toBe("◈ Humorous");
  });

  it("follows character.changed with a valid id only, and asks for the picker", () => {
    render(<StatusBar />);
    act(() => sendWindowEvent("character.changed", { id: "sagewren" }));
    expect(label()).toBe("◈ Sagewren");
    act(() => sendWindowEvent("character.changed", { id: "nobody" }));
    act(() => sendWindowEvent("character.changed", null));
    expect(label()).toBe("◈ Sagewren");

    const opened = vi.fn();
    window.addEventListener("character.open", opened);
    fireEvent.click(screen.getByRole("button", { name: /◈/ }));
    window.removeEventListener("character.open", opened);
    expect(opened).toHaveBeenCalledTimes(1);
  });
});

it.each([
  [{ name: "Velmora", version: "4.0.4" }, "Velmora v4.0.4"],
  [{ name: "Velmora" }, "Velmora"],
  [{ version: "4.0.4" }, "v4.0.4"],
  [{}, ""],
])("the application text of %j is %j", (meta, text) => {
  expect(applicationText(meta)).toBe(text);
});
