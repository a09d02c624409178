import { act, render, screen } from "@testing-library/react";
import { SidecarNotReady } from "./SidecarNotReady";

afterEach(() => vi.useRealTimers());

it("moves its status line and bars along with the time since it appeared", () => {
  vi.useFakeTimers();
  const { container } = render(<SidecarNotReady />);
  const lit = () => container.querySelectorAll('[data-lit="true"]').length;
  const steps: [number, string][] = [
    [1_500, "Connecting to sidecar…"],
    [4_000, "Running database migrations…"],
    [8_000, "Almost ready…"],
  ];
  expect(screen.getByRole("status")).toHaveTextContent("Starting engine…");
  expect(lit()).toBe(1);
  let now = 0;
  steps.forEach(([from, text], index) => {
    act(() => vi.advanceTimersByTime(from - now - 1));
    expect(screen.getByRole("status")).not.toHaveTextContent(text);
    act(() => vi.advanceTimersByTime(1));
    now = from;
    expect(screen.getByRole("status")).toHaveTextContent(text);
    expect(lit()).toBe(index + 2);
  });
  expect(screen.getByText("Velmora")).toBeInTheDocument();
  expect(screen.getByText("Command Center")).toBeInTheDocument();
});
