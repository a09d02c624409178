import { act, renderHook } from "@testing-library/react";
import { REST_AFTER_MS, isAtRest, useStayAwake, watchRest } from "./rest";

describe("watchRest", () => {
  let stop: () => void;
  const root = document.documentElement;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    stop = watchRest();
  });
  afterEach(() => {
    stop();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("rests after the quiet time, counted from the last input, and wakes at the next", () => {
    vi.advanceTimersByTime(REST_AFTER_MS - 1_000);
    window.dispatchEvent(new Event("pointermove"));
    vi.advanceTimersByTime(REST_AFTER_MS - 1_000);
    expect(root.hasAttribute("data-at-rest")).toBe(false);
    vi.advanceTimersByTime(1_000);
    expect(root.hasAttribute("data-at-rest")).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(isAtRest()).toBe(false);
    vi.advanceTimersByTime(REST_AFTER_MS);
    expect(isAtRest()).toBe(true);
  });

  it("rests at once when the window loses the focus", () => {
    vi.mocked(document.hasFocus).mockReturnValue(false);
    window.dispatchEvent(new Event("blur"));
    expect(isAtRest()).toBe(true);
    vi.mocked(document.hasFocus).mockReturnValue(true);
    window.dispatchEvent(new Event("focus"));
    expect(isAtRest()).toBe(false);
  });

  it("does not rest for want of input while a reply streams, and counts anew when it ends", () => {
    const { rerender } = renderHook(({ active }) => useStayAwake(active), { initialProps: { active: true } });
    act(() => vi.advanceTimersByTime(REST_AFTER_MS * 3));
    expect(isAtRest()).toBe(false);
    rerender({ active: false });
    act(() => vi.advanceTimersByTime(REST_AFTER_MS - 1_000));
    expect(isAtRest()).toBe(false);
    act(() => vi.advanceTimersByTime(1_000));
    expect(isAtRest()).toBe(true);
  });
});
