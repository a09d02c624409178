// Splits a streaming reply into finished markdown blocks and the block still being written, so
// that finished blocks are parsed once. A block ends at a blank line outside a fenced code
// block, and a fenced block ends at its closing fence.

export interface Blocks {
  done: string[];
  open: string;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

function closesFence(line: string, fence: string): boolean {
  const match = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
  return match !== null && match[1][0] === fence[0] && match[1].length >= fence.length;
}

export function splitBlocks(text: string): Blocks {
  const done: string[] = [];
  const lines = text.split("\n");
  // The last line may still grow; only complete lines can end a block.
  const complete = lines.length - 1;
  let start = 0;
  let fence: string | null = null;
  let content = false;
  // Ends the block before line `end`; the next one starts at `next`.
  const finish = (end: number, next = end) => {
    if (content) done.push(lines.slice(start, end).join("\n"));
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
  return { done, open: lines.slice(start).join("\n") };
}
