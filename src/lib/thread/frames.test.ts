import { FrameBatcher } from "./frames";

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"],
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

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

  it("prepares a render's text in a task before its frame; pieces after that wait for the next render", () => {
    const steps: string[] = [];
    const batcher = new FrameBatcher(
      (text) => steps.push(`show ${text}`),
      (text) => steps.push(`prepare ${text}`),
    );
    batcher.push("a");
    batcher.push("b");
    vi.advanceTimersByTime(1);
    expect(steps).toEqual(["prepare ab"]);
    batcher.push("c");
    vi.advanceTimersToNextFrame();
    expect(steps).toEqual(["prepare ab", "show ab"]);

    vi.advanceTimersByTime(200);
    expect(steps).toEqual(["prepare ab", "show ab", "prepare c", "show c"]);
  });

  it("hands on prepared and pending pieces together on flush", () => {
    const flushed: string[] = [];
    const batcher = new FrameBatcher((text) => flushed.push(text));
    batcher.push("a");
    vi.advanceTimersByTime(1);
    batcher.push("b");
    batcher.flush();
    expect(flushed).toEqual(["ab"]);
    vi.advanceTimersByTime(1_000);
    expect(flushed).toEqual(["ab"]);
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
