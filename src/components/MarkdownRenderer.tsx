import { memo, useMemo } from "react";
import { cn } from "../lib/utils";
import "./markdown.css";
import { useMarkdownPipeline } from "./markdownLoader";

interface Props {
  content: string;
  /** Off for a block still streaming in: its code is highlighted once the block is finished. */
  highlight?: boolean;
  className?: string;
}

/** One markdown string as styled, sanitised page elements; rendered again only when it changes. */
export const MarkdownRenderer = memo(function MarkdownRenderer({
  content,
  highlight = true,
  className,
}: Props) {
  const pipeline = useMarkdownPipeline();
  const element = useMemo(() => {
    if (!pipeline) return null;
    return highlight ? pipeline.renderFinished(content) : pipeline.renderMarkdown(content, false);
  }, [pipeline, content, highlight]);
  return (
    <div data-markdown="" className={cn("min-w-0 text-sm break-words", className)}>
      {/* Until the pipeline is there, the text shows as it is. */}
      {element ?? <p className="my-1 whitespace-pre-wrap">{content}</p>}
    </div>
  );
});
