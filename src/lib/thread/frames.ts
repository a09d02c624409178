// Gathers the pieces of a streaming reply and hands them on in an animation frame, so that a
// burst of pieces costs one render. Renders come at most every RENDER_GAP_MS, which reads as
// fluid text and leaves the other frames without style, layout or paint work; when renders
// grow expensive (a long block being written, a busy machine), they come rarer still, so that
// rendering keeps to a share of the main thread. A render's cost runs from handing the text on
// to the end of the frame that shows it: its style, layout and paint count too.

/** Rendering may take this share of the time between two renders. */
const RENDER_SHARE = 0.25;
const RENDER_GAP_MS = 50;
/** However slow renders are, the text moves on at least this often. */
const RENDER_GAP_MAX_MS = 80;

export class FrameBatcher {
  private pending = "";
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private notBefore = 0;
  /** A render was handed on and its frame is not over yet. */
  private rendering = false;

  constructor(private readonly flushTo: (text: string) => void) {}

  push(text: string): void {
    this.pending += text;
    this.schedule();
  }

  /** Hands on what is pending now. */
  flush(): void {
    this.cancelFrame();
    if (!this.pending) return;
    const text = this.pending;
    this.pending = "";
    const start = performance.now();
    this.flushTo(text);
    this.rendering = true;
    // A timer set in the frame runs once the frame is painted.
    setTimeout(() => {
      const end = performance.now();
      this.rendering = false;
      const gap = Math.max(RENDER_GAP_MS, (end - start) * (1 / RENDER_SHARE - 1));
      this.notBefore = end + Math.min(gap, RENDER_GAP_MAX_MS);
      if (this.pending) this.schedule();
    });
  }

  /** Drops what is pending. */
  discard(): void {
    this.cancelFrame();
    this.pending = "";
  }

  private schedule(): void {
    if (this.rendering || this.frame !== null || this.timer !== undefined) return;
    // Until the next render may come a timer waits, not a frame: a frame asked for and left
    // unused still costs the page a frame's style and paint work.
    const wait = this.notBefore - performance.now();
    if (wait > 0) {
      this.timer = setTimeout(() => {
        this.timer = undefined;
        this.schedule();
      }, wait);
      return;
    }
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.flush();
    });
  }

  private cancelFrame(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}
