// What jsdom lacks and the layout's libraries call: the resizable panels observe sizes, the
// palette scrolls its highlighted entry into view.
export function stubLayoutDom(): void {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
}
