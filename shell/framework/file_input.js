// Remembers the file input the page last clicked, for the shell's own file chooser: WebKit
// hands the chooser only the MIME types of an input's accept list, not its extensions. It
// runs in a script world of its own, so the page neither sees nor replaces it.
(() => {
  let clicked = null;
  addEventListener(
    "click",
    (event) => {
      const target = event.composedPath()[0];
      if (target instanceof HTMLInputElement && target.type === "file") clicked = target;
    },
    true,
  );
  // The shell asks once per chooser; a later chooser never gets an older input's list.
  globalThis.__velmoraFileInput = () => {
    const input = clicked;
    clicked = null;
    return JSON.stringify(input ? { accept: input.accept, multiple: input.multiple } : null);
  };
})();
