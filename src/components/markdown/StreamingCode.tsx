import { memo, useMemo } from "react";
import type { Fence } from "../../lib/markdown/fence";
import { CodeBlock } from "./CodeBlock";
import { Code } from "./markdownElements";

/** Lines per piece of the view: only the last piece changes as the block grows. */
const PIECE_LINES = 64;

const Piece = memo(function Piece({ text }: { text: string }) {
  // A block of its own: the page lays out only the piece that changed.
  return <span className="block">{text}</span>;
});

/**
 * A fenced code block without highlighting, drawn without parsing: the cost of a render of a
 * long block still being written does not grow with the block.
 */
export function StreamingCode({ fence }: { fence: Fence }) {
  const { language, lines } = fence;
  const pieces = useMemo(() => {
    const list: string[] = [];
    for (let start = 0; start < lines.length; start += PIECE_LINES) {
      const end = Math.min(start + PIECE_LINES, lines.length);
      list.push(lines.slice(start, end).join("\n") + (end < lines.length ? "\n" : ""));
    }
    return list;
  }, [lines]);
  return (
    <CodeBlock>
      <Code className={language ? `language-${language}` : undefined}>
        {pieces.map((text, index) => (
          <Piece key={index} text={text} />
        ))}
      </Code>
    </CodeBlock>
  );
}
