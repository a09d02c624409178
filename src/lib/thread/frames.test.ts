import { FrameBatcher } from "./frames";

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"],
  });
});
afterEach(() => vi.useRealTimers());

describe("FrameBatcher", () => {
  it("hands on a burst of pieces in one frame, and the next ones together once the gap has passed", () => {
    const flushed: string[] = [];
    const frames = vi.spyOn(window, "requestAnimationFrame");
    const batcher = new FrameBatcher((text) => flushed.push(text));

    batcher.push("a");
    batcher.push("b");
    expect(flushed).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(flushed).toEqual(["ab"]);

    batcher.push("c");
    batcher.push("d");
    const asked = frames.mock.calls.length;
    // While the gap runs no frame is asked for: an unused frame still costs style and paint work.
    vi.advanceTimersByTime(20);
    expect(frames.mock.calls.length).toBe(asked);
    expect(flushed).toEqual(["ab"]);

    vi.advanceTimersByTime(200);
    expect(flushed).toEqual(["ab", "cd"]);
  });

  it("hands on what is pending at once on flush, and drops it on discard", () => {
    const flushed: string[] = [];
    const batcher = new FrameBatcher((text) => flushed.push(text));
    batcher.push("a");
    batcher.flush();
    expect(flushed).toEqual(["a"]);

    batcher.push("b");
    batcher.discard();
    vi.advanceTimersByTime(1_000);
    expect(flushed).toEqual(["a"]);
  });
});
