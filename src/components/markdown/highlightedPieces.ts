// The highlighting of a finished code block too long to parse in one task: its code is
// highlighted away from the page (see highlightWorker.ts), and its plain pieces are swapped for
// highlighted ones from the first on, each swap in a turn of its own, so that no task builds
// much more than STEP_NODES nodes of the block.
import { useEffect, useMemo, useState, type ReactElement } from "react";
import { PIECE_LINES, readLines, type CodeLine } from "../../lib/markdown/codeLines";
import { highlightInWorker } from "../../lib/markdown/highlightWorker";
import { waitTurn } from "../../lib/markdown/turns";
import type { pieceOf } from "./codePiece";

/** The nodes one swap builds, unless a single piece holds more. */
const STEP_NODES = 1_000;

interface Highlighted {
  language: string;
  code: string;
  /**
   * The highlighted lines, until every piece is made of them; null for a language the
   * highlighter does not know.
   */
  lines: CodeLine[] | null;
  pieceOf: typeof pieceOf;
  /** The pieces swapped so far, from the first; null for one that stays plain. */
  pieces: (ReactElement | null)[];
}

export interface Highlighting {
  /** Whether the highlighter took the block on: it marks every block with a language it tried. */
  tried: boolean;
  pieces: readonly (ReactElement | null)[];
}

const NONE: Highlighting = { tried: false, pieces: [] };

/**
 * The highlighted pieces of a code block's lines, PIECE_LINES each, while it is `wanted`; each
 * shows the very text of the plain piece it replaces. What was made for other code is dropped.
 */
export function useHighlightedPieces(
  language: string | undefined,
  lines: readonly string[],
  wanted: boolean,
): Highlighting {
  const code = useMemo(() => (wanted ? lines.join("\n") : ""), [wanted, lines]);
  const [made, setMade] = useState<Highlighted | null>(null);
  const current = wanted && made !== null && made.language === language && made.code === code ? made : null;
  const answered = current !== null;

  useEffect(() => {
    if (!wanted || !language || answered) return;
    const controller = new AbortController();
    Promise.all([highlightInWorker(language, code, controller.signal), import("./codePiece")]).then(
      ([lines, { pieceOf }]) => {
        if (!controller.signal.aborted) setMade({ language, code, lines, pieceOf, pieces: [] });
      },
      // The block stays plain.
      (error) => {
        if (!controller.signal.aborted) console.error("Failed to highlight a code block", error);
      },
    );
    return () => controller.abort();
  }, [wanted, language, code, answered]);

  useEffect(() => {
    if (!current?.lines) return;
    const { lines: highlighted, pieceOf, pieces: done } = current;
    return waitTurn(() => {
      const count = Math.ceil(lines.length / PIECE_LINES);
      const pieces = [...done];
      let nodes = 0;
      while (pieces.length < count && nodes < STEP_NODES) {
        const start = pieces.length * PIECE_LINES;
        const end = Math.min(start + PIECE_LINES, lines.length);
        const piece = highlighted.slice(start, end);
        const read = readLines(piece);
        const same = read !== null && read.text === lines.slice(start, end).join("\n");
        pieces.push(same ? pieceOf(piece, end === lines.length) : null);
        // A piece that could not be read ends the step.
        nodes += read?.nodes ?? STEP_NODES;
      }
      // The lines are let go once every piece is made of them.
      setMade({ ...current, lines: pieces.length < count ? highlighted : null, pieces });
    });
  }, [current, lines]);

  return current ? { tried: true, pieces: current.pieces } : NONE;
}
