import { makeInTurn } from "./finishing";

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

describe("makeInTurn", () => {
  it("makes one job per task, in order, and shows what was made together in the next frame", () => {
    const log: string[] = [];
    const frames = vi.spyOn(window, "requestAnimationFrame");
    for (const name of ["a", "b"]) {
      makeInTurn(
        () => log.push(`make ${name}`),
        () => log.push(`show ${name}`),
      );
    }
    expect(log).toEqual([]);

    vi.runOnlyPendingTimers();
    expect(log).toEqual(["make a"]);
    vi.advanceTimersByTime(1);
    expect(log).toEqual(["make a", "make b"]);
    expect(frames).toHaveBeenCalledTimes(1);

    vi.advanceTimersToNextFrame();
    expect(log).toEqual(["make a", "make b", "show a", "show b"]);
  });

  it("drops a job that has not run, or shows nothing of one that has", () => {
    const log: string[] = [];
    const dropFirst = makeInTurn(
      () => log.push("make a"),
      () => log.push("show a"),
    );
    const dropSecond = makeInTurn(
      () => log.push("make b"),
      () => log.push("show b"),
    );
    dropFirst();
    vi.runOnlyPendingTimers();
    expect(log).toEqual(["make b"]);
    dropSecond();
    vi.advanceTimersToNextFrame();
    vi.runAllTimers();
    expect(log).toEqual(["make b"]);
  });
});
