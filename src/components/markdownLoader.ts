// The markdown pipeline (parser, sanitiser, highlighter) is a chunk of its own, loaded when the
// thread first shows, so that the page's first paint does not wait for it.
import { useEffect, useSyncExternalStore } from "react";

type Pipeline = typeof import("./markdownRender");

let pipeline: Pipeline | null = null;
let loading: Promise<Pipeline> | null = null;
const listeners = new Set<() => void>();

export function loadMarkdown(): Promise<Pipeline> {
  loading ??= import("./markdownRender").then(
    (module) => {
      pipeline = module;
      listeners.forEach((listener) => listener());
      return module;
    },
    (error) => {
      // A later render tries again.
      loading = null;
      throw error;
    },
  );
  return loading;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The pipeline once it is loaded; asks for it while it is not. */
export function useMarkdownPipeline(): Pipeline | null {
  const current = useSyncExternalStore(subscribe, () => pipeline);
  useEffect(() => {
    if (!current)
      loadMarkdown().catch((error) => console.error("Failed to load the markdown renderer", error));
  }, [current]);
  return current;
}

/** Loads the pipeline and runs it once on a sample while the page is idle. */
export function warmMarkdown(): void {
  loadMarkdown().then(
    (module) => module.warmRenderer(),
    () => {},
  );
}
