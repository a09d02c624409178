// A laid-out scroller for jsdom, which lays nothing out: a view of a given height that scrolls
// the element marked data-row-scroller, with its content placed by its scroll position, and a
// ResizeObserver that reports when the test resizes it.

type Resized = () => void;
const observers = new Set<Resized>();

/** Installs the ResizeObserver that fakeScroller reports to; before rendering. */
export function stubResizeObserver(): void {
  observers.clear();
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(private readonly report: Resized) {}
      observe() {
        observers.add(this.report);
      }
      unobserve() {}
      disconnect() {
        observers.delete(this.report);
      }
    },
  );
}

export interface FakeScroller {
  /** Scrolls to `top` and tells the listeners. */
  scrollTo(top: number): void;
  /** Gives the view a new height and tells the observers. */
  resize(height: number): void;
  /** How high the whole content is, for lists that do not stand in for the rows they leave out. */
  setContentHeight(height: () => number): void;
}

export function fakeScroller(scroller: HTMLElement, height: number): FakeScroller {
  let top = 0;
  let view = height;
  let content = () => 0;
  Object.defineProperties(scroller, {
    clientHeight: { configurable: true, get: () => view },
    clientTop: { configurable: true, get: () => 0 },
    scrollHeight: { configurable: true, get: () => Math.max(content(), view) },
    scrollTop: {
      configurable: true,
      get: () => top,
      set: (value: number) => {
        top = value;
      },
    },
  });
  scroller.getBoundingClientRect = () => new DOMRect(0, 0, 200, view);
  // The scroller's first child starts at the top of its content.
  const child = () => scroller.firstElementChild as HTMLElement | null;
  const place = () => {
    const first = child();
    if (first && first !== scroller) first.getBoundingClientRect = () => new DOMRect(0, -top, 200, 0);
  };
  place();
  return {
    scrollTo(next) {
      place();
      top = next;
      scroller.dispatchEvent(new Event("scroll"));
    },
    resize(next) {
      place();
      view = next;
      for (const report of [...observers]) report();
    },
    setContentHeight(next) {
      content = next;
    },
  };
}
