// Gathers the pieces of a streaming reply and hands them on in an animation frame, so that a
// burst of pieces costs one render. Renders come at most every RENDER_GAP_MS, which reads as
// fluid text and leaves the other frames without style, layout or paint work; when renders
// grow expensive (a long block being written), they come rarer still, so that rendering keeps
// to a share of the main thread.

/** Rendering may take this share of the time between two renders. */
const RENDER_SHARE = 0.25;
const RENDER_GAP_MS = 40;

export class FrameBatcher {
  private pending = "";
  private frame: number | null = null;
  private notBefore = 0;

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
    const end = performance.now();
    this.notBefore = end + Math.max(RENDER_GAP_MS, (end - start) * (1 / RENDER_SHARE - 1));
  }

  /** Drops what is pending. */
  discard(): void {
    this.cancelFrame();
    this.pending = "";
  }

  private schedule(): void {
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      if (performance.now() < this.notBefore) this.schedule();
      else this.flush();
    });
  }

  private cancelFrame(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}
