// Gathers the pieces of a streaming reply and hands them on in an animation frame, so that a
// burst of pieces costs one render. Renders come at most every RENDER_GAP_MS, which reads as
// fluid text and leaves the other frames without style, layout or paint work; when renders
// grow expensive (a long block being written, a busy machine), they come rarer still, so that
// rendering keeps to a share of the main thread. A render's cost runs from handing the text on
// to the end of the frame that shows it: its style, layout and paint count too. The text a
// render shows is handed to `prepare` in a task before its frame, so that work it allows (the
// block being written parsed) is done outside the frame.

/** Rendering may take this share of the time between two renders. */
const RENDER_SHARE = 0.25;
const RENDER_GAP_MS = 50;
/** However slow renders are, the text moves on at least this often. */
const RENDER_GAP_MAX_MS = 80;

export class FrameBatcher {
  private pending = "";
  /** Prepared, and handed on in the next frame. */
  private ready = "";
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private notBefore = 0;
  /** A render was handed on and its frame is not over yet. */
  private rendering = false;

  constructor(
    private readonly flushTo: (text: string) => void,
    private readonly prepare: (text: string) => void = () => {},
  ) {}

  push(text: string): void {
    this.pending += text;
    this.schedule();
  }

  /** Hands on what is pending now, prepared or not. */
  flush(): void {
    this.cancelFrame();
    const text = this.ready + this.pending;
    this.pending = "";
    this.show(text);
  }

  /** Drops what is pending. */
  discard(): void {
    this.cancelFrame();
    this.pending = "";
    this.ready = "";
  }

  /** Hands `text` on; its render's cost is the time from then to the painted frame, and `prepared`. */
  private show(text: string, prepared = 0): void {
    this.ready = "";
    if (!text) return;
    const start = performance.now();
    this.flushTo(text);
    this.rendering = true;
    // A timer set in the frame runs once the frame is painted.
    setTimeout(() => {
      const end = performance.now();
      this.rendering = false;
      const cost = end - start + prepared;
      const gap = Math.max(RENDER_GAP_MS, cost * (1 / RENDER_SHARE - 1));
      this.notBefore = end + Math.min(gap, RENDER_GAP_MAX_MS);
      if (this.pending) this.schedule();
    });
  }

  private schedule(): void {
    if (this.rendering || this.frame !== null || this.timer !== undefined) return;
    // Until the next render may come a timer waits, not a frame: a frame asked for and left
    // unused still costs the page a frame's style and paint work. Pieces that came with this
    // one are read in the same task, before the timer runs.
    this.timer = setTimeout(
      () => {
        this.timer = undefined;
        if (performance.now() < this.notBefore) return this.schedule();
        // Pieces that come from now on wait for the render after this one.
        this.ready = this.pending;
        this.pending = "";
        const start = performance.now();
        this.prepare(this.ready);
        const prepared = performance.now() - start;
        this.frame = requestAnimationFrame(() => {
          this.frame = null;
          this.show(this.ready, prepared);
        });
      },
      Math.max(0, this.notBefore - performance.now()),
    );
  }

  private cancelFrame(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}
