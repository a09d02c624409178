import { memo, useEffect, useMemo, useState } from "react";
import { waitTurn } from "../lib/markdown/turns";
import { cn } from "../lib/utils";
import "./markdown.css";
import { useMarkdownPipeline } from "./markdownLoader";

interface Props {
  content: string;
  /** Off for a block still streaming in: its code is highlighted once the block is finished. */
  highlight?: boolean;
  className?: string;
}

/** True from this renderer's turn on while it `wants` one. */
function useTurn(wants: boolean): boolean {
  const [granted, setGranted] = useState(false);
  if (!wants && granted) setGranted(false);
  useEffect(() => (wants ? waitTurn(() => setGranted(true)) : undefined), [wants]);
  return wants && granted;
}

/** One markdown string as styled, sanitised page elements; rendered again only when it changes. */
export const MarkdownRenderer = memo(function MarkdownRenderer({
  content,
  highlight = true,
  className,
}: Props) {
  const pipeline = useMarkdownPipeline();
  // The text last rendered while the block was being written. A block that finishes keeps that
  // rendering until its turn comes, so that the finished text is parsed (and highlighted) in a
  // task of its own rather than in the frame that ends the block.
  const [open, setOpen] = useState<string | null>(null);
  if (!highlight && open !== content) setOpen(content);
  const waits = highlight && open !== null && pipeline !== null;
  const turn = useTurn(waits);
  if (turn) setOpen(null);
  const text = waits && open !== null ? open : content;
  const finished = highlight && !waits;
  const element = useMemo(() => {
    if (!pipeline) return null;
    return finished ? pipeline.renderFinished(text) : pipeline.renderMarkdown(text, false);
  }, [pipeline, text, finished]);
  // Positioned, a block paints as a layer of its own, which the page keeps while other blocks change.
  return (
    <div data-markdown="" className={cn("relative min-w-0 text-sm break-words", className)}>
      {/* Until the pipeline is there, the text shows as it is. */}
      {element ?? <p className="my-1 whitespace-pre-wrap">{text}</p>}
    </div>
  );
});
