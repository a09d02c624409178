import { memo, useEffect, useMemo, useState, type ReactElement } from "react";
import { fenceOf, mayHoldCode } from "../../lib/markdown/fence";
import { makeInTurn } from "../../lib/markdown/finishing";
import { cn } from "../../lib/utils";
import "./markdown.css";
import { useMarkdownPipeline, type Pipeline } from "./markdownLoader";
import { StreamingCode } from "./StreamingCode";

/** A finished block that is one fenced code block this long is not parsed: see StreamingCode. */
const LONG_CODE_LINES = 400;

interface Props {
  content: string;
  /** Off for a block still streaming in: its code is highlighted once the block is finished. */
  highlight?: boolean;
  /** On for the blocks of a reply that streams in: a finished block is made in a task of its own. */
  streaming?: boolean;
  className?: string;
}

/**
 * The finished rendering of `content`, made in a task of its own while it is `wanted` and
 * shown from the animation frame after that; null until then.
 */
function useMadeInTurn(pipeline: Pipeline | null, content: string, wanted: boolean): ReactElement | null {
  const [made, setMade] = useState<{ content: string; element: ReactElement } | null>(null);
  const ready = made !== null && made.content === content ? made.element : null;
  const needed = wanted && ready === null;
  useEffect(() => {
    if (!needed || !pipeline) return;
    let element: ReactElement;
    return makeInTurn(
      () => {
        element = pipeline.renderFinished(content);
      },
      () => setMade({ content, element }),
    );
  }, [needed, pipeline, content]);
  return ready;
}

/** One markdown string as styled, sanitised page elements; rendered again only when it changes. */
export const MarkdownRenderer = memo(function MarkdownRenderer({
  content,
  highlight = true,
  streaming = false,
  className,
}: Props) {
  const pipeline = useMarkdownPipeline();
  // A block that finishes, or that is finished when it first shows while its reply streams,
  // keeps showing the text it showed, without highlighting, until its finished rendering is made
  // in a task of its own: neither the frame that ends a block nor the one that puts the stored
  // reply in place parses and highlights it.
  const [kept, setKept] = useState<string | null>(null);
  // Shown as it is without highlighting and holding no code, a block shows its finished
  // rendering already: it is neither made again nor swapped for an equal one.
  const finished = highlight && kept === content && !mayHoldCode(content);
  // Finished, a long code block keeps showing as it was written while its pieces are
  // highlighted a few at a time: parsing and highlighting it at once would be one long task.
  const longCode = useMemo(() => {
    const fence = highlight ? fenceOf(content) : null;
    return fence && fence.lines.length >= LONG_CODE_LINES ? fence : null;
  }, [highlight, content]);
  const highlighted = highlight && !finished && !longCode;
  const made = useMadeInTurn(pipeline, content, highlighted && (streaming || kept !== null));
  // The text kept from now on; this pass uses it already, before React renders again with it.
  let open = kept;
  if (!highlighted) open = content;
  else if (made !== null) open = null;
  else if (streaming && open === null) open = content;
  if (open !== kept) setKept(open);
  const waiting = highlighted && made === null && open !== null;
  const text = waiting && open !== null ? open : content;
  const plain = !highlighted || waiting;
  const parsed = useMemo(() => {
    if (!pipeline || made !== null) return null;
    if (!plain) return pipeline.renderFinished(text);
    // A code block being written, however long, and a long one finished are drawn without
    // parsing them again.
    const fence = longCode ?? fenceOf(text);
    return fence ? <StreamingCode fence={fence} highlight={longCode !== null} /> : pipeline.renderOpen(text);
  }, [pipeline, made, text, plain, longCode]);
  const element = made ?? parsed;
  // Positioned, a block paints as a layer of its own, which the page keeps while other blocks change.
  return (
    <div data-markdown="" className={cn("relative min-w-0 text-sm break-words", className)}>
      {/* Until the pipeline is there, the text shows as it is. */}
      {element ?? <p className="my-1 whitespace-pre-wrap">{text}</p>}
    </div>
  );
});
