import { makeInTurn, showMade, SHOW_AT_ONCE, SHOW_WITHIN_MS } from "./finishing";

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
  });
});
afterEach(() => {
  // The queue's last task finds nothing left to do.
  vi.runAllTimers();
  vi.useRealTimers();
});

function queue(log: string[], ...names: string[]): (() => void)[] {
  return names.map((name) =>
    makeInTurn(
      () => log.push(`make ${name}`),
      () => log.push(`show ${name}`),
    ),
  );
}

describe("makeInTurn", () => {
  it("makes one job per task, in order, and shows what was made together with the next render", () => {
    const log: string[] = [];
    queue(log, "a", "b");
    expect(log).toEqual([]);

    vi.runOnlyPendingTimers();
    expect(log).toEqual(["make a"]);
    vi.advanceTimersByTime(1);
    expect(log).toEqual(["make a", "make b"]);

    showMade();
    expect(log).toEqual(["make a", "make b", "show a", "show b"]);
  });

  it("shows a backlog a few blocks per frame", () => {
    const log: string[] = [];
    const names = Array.from({ length: SHOW_AT_ONCE + 1 }, (_, index) => `${index}`);
    queue(log, ...names);
    vi.advanceTimersByTime(names.length);
    const shown = () => log.filter((line) => line.startsWith("show"));
    showMade();
    expect(shown()).toEqual(names.slice(0, SHOW_AT_ONCE).map((name) => `show ${name}`));
    showMade();
    expect(shown()).toEqual(names.map((name) => `show ${name}`));
  });

  it("shows what was made in a frame of its own when no render comes", () => {
    const log: string[] = [];
    const frames = vi.spyOn(window, "requestAnimationFrame");
    queue(log, "a");
    vi.advanceTimersByTime(SHOW_WITHIN_MS);
    expect(log).toEqual(["make a"]);
    expect(frames).toHaveBeenCalledTimes(1);
    vi.advanceTimersToNextFrame();
    expect(log).toEqual(["make a", "show a"]);
  });

  it("drops a job that has not run, or shows nothing of one that has", () => {
    const log: string[] = [];
    const [dropFirst, dropSecond] = queue(log, "a", "b");
    dropFirst();
    vi.runOnlyPendingTimers();
    expect(log).toEqual(["make b"]);
    dropSecond();
    showMade();
    vi.runAllTimers();
    expect(log).toEqual(["make b"]);
  });
});
