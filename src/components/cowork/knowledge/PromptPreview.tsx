// The system prompt in its small scrolling box, rendered a part at a time as it is scrolled: a
// prompt built from thousands of entries is far too much text for one element.
import { useMemo } from "react";
import { ROW_SCROLLER } from "../../ui/useRowWindow";
import { useGrowingRows } from "../../ui/useGrowingRows";
import { promptChunks } from "./promptChunks";

export function PromptPreview({ prompt }: { prompt: string }) {
  const chunks = useMemo(() => promptChunks(prompt), [prompt]);
  const { list, count } = useGrowingRows<HTMLPreElement>(chunks.length, 1);
  return (
    <pre
      ref={list}
      {...{ [ROW_SCROLLER]: "" }}
      aria-label="System-Prompt"
      className="max-h-64 overflow-auto rounded-md bg-muted/40 p-2 font-mono text-[11px] whitespace-pre-wrap"
    >
      {chunks.slice(0, count).map((chunk, index) => (
        <div key={index}>{chunk}</div>
      ))}
    </pre>
  );
}
