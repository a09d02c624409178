import { act, fireEvent, render, screen } from "@testing-library/react";
import { gateway, type AgentInfo, type Health } from "../lib/gateway";
import { useChatRuntime } from "../lib/store";
import { stubLayoutDom } from "../test/layoutDom";
import { Layout } from "./Layout";
import { MAX_FAILED_CHECKS, pauseAfter } from "./gate/useHealthGate";

const down = () => Promise.reject(new Error("Sidecar unreachable"));
const up = (): Promise<Health> => Promise.resolve({ healthy: true, version: "1.2.3" });

let health: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  stubLayoutDom();
  health = vi.spyOn(gateway.global, "health");
  vi.spyOn(gateway.agent, "list").mockResolvedValue([]);
  vi.spyOn(gateway.config, "get").mockResolvedValue({});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const layoutShown = () => document.getElementById("main-layout") !== null;

it("shows the layout after the fourth check, with pauses of 500, 1000 and 1500 ms", async () => {
  health.mockImplementationOnce(down).mockImplementationOnce(down).mockImplementationOnce(down);
  health.mockImplementation(up);
  render(<Layout />);
  await advance(0);
  expect(screen.getByText("Starting engine…")).toBeInTheDocument();

  for (const [pause, calls] of [
    [500, 2],
    [1_000, 3],
  ]) {
    await advance(pause - 1);
    expect(health).toHaveBeenCalledTimes(calls - 1);
    await advance(1);
    expect(health).toHaveBeenCalledTimes(calls);
  }
  await advance(1_499);
  expect(layoutShown()).toBe(false);
  await advance(1);
  expect(layoutShown()).toBe(true);
  expect(screen.getByLabelText("Status bar")).toBeInTheDocument();
});

it("gives up after 30 failed checks, and Retry starts again from a count of zero", async () => {
  health.mockImplementation(down);
  render(<Layout />);
  const total = Array.from({ length: MAX_FAILED_CHECKS - 1 }, (_, i) => pauseAfter(i + 1)).reduce(
    (a, b) => a + b,
  );
  await advance(total - 1);
  expect(screen.queryByText("Sidecar unavailable")).toBeNull();
  await advance(1);
  expect(screen.getByText("Sidecar unavailable")).toBeInTheDocument();
  expect(
    screen.getByText("Could not connect to the Velmora engine. Try restarting the app."),
  ).toBeInTheDocument();
  expect(health).toHaveBeenCalledTimes(MAX_FAILED_CHECKS);
  await advance(60_000);
  expect(health).toHaveBeenCalledTimes(MAX_FAILED_CHECKS);

  health.mockImplementationOnce(down).mockImplementation(up);
  fireEvent.click(screen.getByRole("button", { name: "Retry" }));
  expect(screen.getByText("Starting engine…")).toBeInTheDocument();
  await advance(0);
  expect(layoutShown()).toBe(false);
  // The first pause of a new round is the short one again.
  await advance(500);
  expect(layoutShown()).toBe(true);
});

it("stops checking when the layout goes away", async () => {
  let fail: (error: Error) => void = () => {};
  health.mockImplementation(() => new Promise<Health>((_, reject) => (fail = reject)));
  const view = render(<Layout />);
  view.unmount();
  fail(new Error("Sidecar unreachable"));
  await advance(10_000);
  expect(health).toHaveBeenCalledTimes(1);
});

describe("chat modes from the agents", () => {
  const agent = (name: string, fields: Partial<AgentInfo> = {}): AgentInfo => ({
    name,
    mode: "primary",
    ...fields,
  });

  it.each<[string, AgentInfo[] | Error, string[]]>([
    [
      "primary, shown agents among plan, build and auto",
      [
        agent("auto"),
        agent("plan"),
        agent("build", { hidden: true }),
        agent("helper", { mode: "subagent" }),
        agent("docs"),
      ],
      ["plan", "auto"],
    ],
    ["the safe pair when the list fails", new Error("Sidecar 500"), ["plan", "build"]],
  ])("%s", async (_, answer, modes) => {
    useChatRuntime.getState().setAvailable(["plan", "build", "auto"]);
    health.mockImplementation(up);
    const list = vi.spyOn(gateway.agent, "list");
    if (answer instanceof Error) list.mockRejectedValue(answer);
    else list.mockResolvedValue(answer);
    render(<Layout />);
    await advance(0);
    expect(list).toHaveBeenCalledTimes(1);
    expect(useChatRuntime.getState().available).toEqual(modes);
  });
});
