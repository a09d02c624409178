import { memo, useEffect, useMemo } from "react";
import { loadMarkdown } from "../../markdown/markdownLoader";
import { MarkdownRenderer } from "../../markdown/MarkdownRenderer";
import { blocksOf } from "./replyBlocks";

const OPEN_FENCE = /^ {0,3}(?:`{3,}|~{3,})\s*([\w#+-]+)/;

/**
 * A reply's text in blocks, each rendered on its own: while it streams only the block being
 * written renders again, and when the stored reply takes its place the blocks it shares with
 * the stream are kept as they are.
 */
export const ReplyText = memo(function ReplyText({ text, streaming }: { text: string; streaming: boolean }) {
  const blocks = useMemo(() => blocksOf(text, streaming), [text, streaming]);
  const language = blocks.open >= 0 ? OPEN_FENCE.exec(blocks.list[blocks.open])?.[1] : undefined;
  useEffect(() => {
    if (language)
      loadMarkdown().then(
        (pipeline) => pipeline.warmHighlighter(language),
        () => {},
      );
  }, [language]);
  return (
    <div data-markdown-document="">
      {blocks.list.map((block, index) => (
        <MarkdownRenderer
          key={index}
          content={block}
          highlight={index !== blocks.open}
          streaming={streaming}
        />
      ))}
    </div>
  );
});
