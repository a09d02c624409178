// Splits markdown into blocks that can be parsed one by one, so that a finished block is
// parsed once. A block ends at a blank line outside a fenced code block, and a fenced block
// ends at its closing fence.

export interface Blocks {
  done: string[];
  open: string;
}

type Range = [start: number, end: number];

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
/** Footnotes, link definitions and raw HTML blocks tie blocks together: such text is parsed whole. */
const WHOLE = /\[\^[^\]\n]+\]|^ {0,3}\[[^\]\n]+\]:|^ {0,3}<[A-Za-z/!?]/m;

function closesFence(line: string, fence: string): boolean {
  const match = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
  return match !== null && match[1][0] === fence[0] && match[1].length >= fence.length;
}

/** The line ranges of the finished blocks among the first `complete` lines, and where the open one starts. */
function ranges(lines: readonly string[], complete: number): { done: Range[]; open: number } {
  const done: Range[] = [];
  let start = 0;
  let fence: string | null = null;
  let content = false;
  // Ends the block before line `end`; the next one starts at `next`.
  const finish = (end: number, next = end) => {
    if (content) done.push([start, end]);
    start = next;
    content = false;
  };
  for (let index = 0; index < complete; index++) {
    const line = lines[index];
    if (fence !== null) {
      if (closesFence(line, fence)) {
        fence = null;
        finish(index + 1);
      }
      continue;
    }
    const opening = FENCE.exec(line);
    if (opening) {
      // A fence opened right after other lines starts a block of its own.
      finish(index);
      fence = opening[1];
      content = true;
      continue;
    }
    if (line.trim() === "") {
      finish(index, index + 1);
      continue;
    }
    content = true;
  }
  return { done, open: start };
}

/** A reply still streaming in: its finished blocks and the block being written. */
export function splitBlocks(text: string): Blocks {
  const lines = text.split("\n");
  // The last line may still grow; only complete lines can end a block.
  const { done, open } = ranges(lines, lines.length - 1);
  return {
    done: done.map(([start, end]) => lines.slice(start, end).join("\n")),
    open: lines.slice(open).join("\n"),
  };
}

/**
 * A finished message in blocks that parse alone as they do within the whole text, or null
 * when the text must be parsed whole. A block that is indented, or a list item after a block
 * holding a list item anywhere (after a heading or an introducing line, say), joins the block
 * before it, so that loose lists and their continuations stay one list. Joining more than needed
 * only parses a larger block; splitting a list would number or nest it wrongly.
 */
export function messageBlocks(text: string): string[] | null {
  if (WHOLE.test(text)) return null;
  const lines = text.split("\n");
  const { done, open } = ranges(lines, lines.length);
  if (open < lines.length && lines.slice(open).some((line) => line.trim() !== "")) {
    // An unclosed fence runs to the end of the text.
    done.push([open, lines.length]);
  }
  const merged: Range[] = [];
  // Whether the last merged block holds a list item.
  let listed = false;
  for (const range of done) {
    const first = lines[range[0]];
    const previous = merged[merged.length - 1];
    const joins = previous !== undefined && (/^[ \t]/.test(first) || (listed && LIST_ITEM.test(first)));
    if (joins) previous[1] = range[1];
    else {
      merged.push([...range]);
      listed = false;
    }
    listed ||= lines.slice(range[0], range[1]).some((line) => LIST_ITEM.test(line));
  }
  return merged.map(([start, end]) => lines.slice(start, end).join("\n"));
}
