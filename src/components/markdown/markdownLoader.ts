// The markdown pipeline (parser, sanitiser, highlighter) is a chunk of its own, loaded when the
// first message shows (until then its text shows as it is), so that a start that shows no
// message fetches none of it. Its libraries load one after another and it is warmed up in idle
// periods, a step at a time, so that neither evaluating nor first running it holds the page up
// for long; renderers use it once it is warm.
import { useEffect, useState } from "react";
import { fenceOf } from "../../lib/markdown/fence";
import { idle, stepsWhenIdle } from "../../lib/markdown/idle";
import { waitTurn } from "../../lib/markdown/turns";

export type Pipeline = typeof import("./markdownRender");

let pipeline: Pipeline | null = null;
let loading: Promise<Pipeline> | null = null;
/** The chunks of the pipeline, each evaluated in a task of its own, the libraries first. */
const STAGES: readonly (() => Promise<unknown>)[] = [
  () => import("../../lib/markdown/properties"),
  () => import("../../lib/markdown/htmlParser"),
  () => import("../../lib/markdown/highlight"),
  () => import("../../lib/markdown/gfm"),
];

async function loadWarm(): Promise<Pipeline> {
  await stepsWhenIdle(STAGES);
  await idle();
  const module = await import("./markdownRender");
  await stepsWhenIdle(module.warmSteps());
  return module;
}

/**
 * Parses a block being written as the renderer's next render will, if the pipeline is there:
 * the render finds it parsed. A code block is drawn without parsing it.
 */
export function prepareOpenBlock(content: string): void {
  if (pipeline && !fenceOf(content)) pipeline.renderOpen(content);
}

export function loadMarkdown(): Promise<Pipeline> {
  loading ??= loadWarm().then(
    (module) => {
      pipeline = module;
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

/**
 * The pipeline once it is loaded and warm; asks for it while it is not. A renderer that had to
 * wait gets it in a turn of its own: a reply that streamed in before the pipeline was ready
 * would otherwise be parsed whole in one long task.
 */
export function useMarkdownPipeline(): Pipeline | null {
  const [current, setCurrent] = useState(pipeline);
  useEffect(() => {
    if (current) return;
    let left = false;
    let leave = () => {
      left = true;
    };
    loadMarkdown().then(
      () => {
        if (!left) leave = waitTurn(() => setCurrent(pipeline));
      },
      (error) => console.error("Failed to load the markdown renderer", error),
    );
    return () => leave();
  }, [current]);
  return current;
}
