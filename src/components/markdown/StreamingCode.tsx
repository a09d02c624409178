import { memo, useMemo, type ReactElement } from "react";
import { PIECE_LINES } from "../../lib/markdown/codeLines";
import type { Fence } from "../../lib/markdown/fence";
import { CodeBlock } from "./CodeBlock";
import { useHighlightedPieces } from "./highlightedPieces";
import { Code } from "./markdownElements";

const Piece = memo(function Piece({ text, highlighted }: { text: string; highlighted: ReactElement | null }) {
  // A block of its own: the page lays out only the piece that changed.
  return <span className="block">{highlighted ?? text}</span>;
});

/**
 * A fenced code block without highlighting, drawn without parsing: the cost of a render of a
 * long block still being written does not grow with the block. With `highlight`, for a
 * finished block too long to parse in one task, its pieces are swapped for highlighted ones
 * as they are made, in the same elements.
 */
export function StreamingCode({ fence, highlight = false }: { fence: Fence; highlight?: boolean }) {
  const { language, lines } = fence;
  const pieces = useMemo(() => {
    const list: string[] = [];
    for (let start = 0; start < lines.length; start += PIECE_LINES) {
      const end = Math.min(start + PIECE_LINES, lines.length);
      list.push(lines.slice(start, end).join("\n") + (end < lines.length ? "\n" : ""));
    }
    return list;
  }, [lines]);
  const highlighting = useHighlightedPieces(language, lines, highlight);
  // The classes the highlighter of rendered replies gives the block.
  const className = [highlighting.tried && "hljs", language && `language-${language}`]
    .filter(Boolean)
    .join(" ");
  return (
    <CodeBlock>
      <Code className={className || undefined}>
        {pieces.map((text, index) => (
          <Piece key={index} text={text} highlighted={highlighting.pieces[index] ?? null} />
        ))}
      </Code>
    </CodeBlock>
  );
}
