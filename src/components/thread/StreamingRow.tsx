import { LoaderCircle } from "lucide-react";
import { useEffect, useMemo } from "react";
import { useSessionStore } from "../../lib/store";
import { splitBlocks } from "../../lib/thread/blocks";
import { BrandMark } from "../BrandMark";
import { loadMarkdown } from "../markdownLoader";
import { MarkdownRenderer } from "../MarkdownRenderer";

const OPEN_FENCE = /^ {0,3}(?:`{3,}|~{3,})\s*([\w#+-]+)/;

/** The reply as it streams in: finished blocks are rendered once, only the last one again. */
function StreamingText({ text }: { text: string }) {
  const { done, open } = useMemo(() => splitBlocks(text), [text]);
  const language = OPEN_FENCE.exec(open)?.[1];
  useEffect(() => {
    if (language)
      loadMarkdown().then(
        (pipeline) => pipeline.warmHighlighter(language),
        () => {},
      );
  }, [language]);
  return (
    <>
      {done.map((block, index) => (
        <MarkdownRenderer key={index} content={block} />
      ))}
      {open && <MarkdownRenderer content={open} highlight={false} />}
    </>
  );
}

/** The streaming reply of a session; the only row that renders again for every new piece. */
export function StreamingRow({ session, onGrow }: { session: string; onGrow(): void }) {
  const text = useSessionStore((state) => state.streaming[session] ?? "");

  useEffect(() => {
    if (text) onGrow();
  }, [text, onGrow]);

  if (!text) return null;
  return (
    <div data-component="streaming-row" className="flex gap-3">
      <BrandMark size="xs" streaming />
      <div className="max-w-[85%] min-w-0 rounded-[var(--radius)] border border-border bg-card px-3 py-2 break-words">
        <StreamingText text={text} />
        <LoaderCircle aria-label="Antwort läuft" className="mt-1 size-3.5 animate-spin text-velmora-accent" />
      </div>
    </div>
  );
}
