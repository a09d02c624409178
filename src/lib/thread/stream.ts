// Reads the streamed reply of a prompt: lines "data: " followed by a JSON chunk whose `text`,
// `delta` or `part.text` is the next piece of the reply.

const PREFIX = "data: ";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The piece a chunk carries: a string `text` (even an empty one), else `delta`, else `part.text`. */
export function chunkText(chunk: unknown): string {
  if (!isObject(chunk)) return "";
  if (typeof chunk.text === "string") return chunk.text;
  if (typeof chunk.delta === "string") return chunk.delta;
  const part = chunk.part;
  if (isObject(part) && typeof part.text === "string") return part.text;
  return "";
}

/** The piece of one complete line; lines that are not "data: " and JSON give nothing. */
export function lineText(line: string): string {
  if (!line.startsWith(PREFIX)) return "";
  try {
    return chunkText(JSON.parse(line.slice(PREFIX.length)));
  } catch {
    return "";
  }
}

/** Reading pieces that arrived together goes on in a later task after this long. */
const YIELD_AFTER_MS = 8;

/** A task after the tasks already queued (frames among them). */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Reads the body to its end and hands every non-empty piece to `onText`. Bytes are decoded as
 * UTF-8 across chunk boundaries; a last line without its line break is dropped. Chunks that
 * arrived while the page was busy are read in tasks of at most YIELD_AFTER_MS, so that a
 * backlog never holds the page up in one long task.
 */
export async function readReply(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  onText: (text: string) => void,
): Promise<void> {
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  let since = performance.now();
  for (;;) {
    if (performance.now() - since > YIELD_AFTER_MS) {
      await nextTask();
      since = performance.now();
    }
    const { done, value } = await reader.read();
    if (done) return;
    buffer += decoder.decode(value, { stream: true });
    let start = 0;
    for (let end = buffer.indexOf("\n"); end >= 0; end = buffer.indexOf("\n", start)) {
      const text = lineText(buffer.slice(start, end));
      if (text) onText(text);
      start = end + 1;
    }
    buffer = buffer.slice(start);
  }
}
