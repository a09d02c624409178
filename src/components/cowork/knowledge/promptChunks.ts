// The system prompt cut for rendering in parts: whole lines only, so that the parts, one block
// each, show exactly what the text would show in one.

/** The most lines, and about the most characters, of one part. */
export const CHUNK_LINES = 100;
export const CHUNK_CHARS = 8_000;

/**
 * The text in consecutive parts that join to it exactly. Each part but the last ends with its
 * line break, which a block does not show as a line of its own; a line longer than CHUNK_CHARS
 * stays whole.
 */
export function promptChunks(text: string): string[] {
  const chunks: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = start;
    for (let lines = 0; lines < CHUNK_LINES && end < text.length; lines++) {
      const next = text.indexOf("\n", end);
      const after = next === -1 ? text.length : next + 1;
      if (lines > 0 && after - start > CHUNK_CHARS) break;
      end = after;
    }
    chunks.push(text.slice(start, end));
    start = end;
  }
  return chunks;
}
