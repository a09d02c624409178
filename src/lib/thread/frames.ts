// Gathers the pieces of a streaming reply and hands them on at most once per animation frame,
// so that a burst of pieces costs one render.

export class FrameBatcher {
  private pending = "";
  private frame: number | null = null;

  constructor(private readonly flushTo: (text: string) => void) {}

  push(text: string): void {
    this.pending += text;
    if (this.frame === null) this.frame = requestAnimationFrame(() => this.flush());
  }

  /** Hands on what is pending now. */
  flush(): void {
    this.cancelFrame();
    if (!this.pending) return;
    const text = this.pending;
    this.pending = "";
    this.flushTo(text);
  }

  /** Drops what is pending. */
  discard(): void {
    this.cancelFrame();
    this.pending = "";
  }

  private cancelFrame(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}
