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
/** A read that took longer than this waited for the network: the page had its turn meanwhile. */
const WAITED_MS = 1;

/** Tasks after the tasks already queued (frames among them), through one channel per reading. */
function taskQueue() {
  const channel = new MessageChannel();
  const waiting: (() => void)[] = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  return {
    next: () =>
      new Promise<void>((resolve) => {
        waiting.push(resolve);
        channel.port2.postMessage(null);
      }),
    close: () => channel.port1.close(),
  };
}

/**
 * Reads the body to its end and hands every non-empty piece to `onText`. Bytes are decoded as
 * UTF-8 across chunk boundaries; a last line without its line break is dropped. Chunks that
 * arrived while the page was busy are read back to back; once that has gone on for
 * YIELD_AFTER_MS the reading goes on in a later task, so that a backlog never holds the page up
 * in one long task.
 */
export async function readReply(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  onText: (text: string) => void,
): Promise<void> {
  const decoder = new TextDecoder("utf-8");
  const tasks = taskQueue();
  let buffer = "";
  let since = performance.now();
  try {
    for (;;) {
      if (performance.now() - since > YIELD_AFTER_MS) {
        await tasks.next();
        since = performance.now();
      }
      const asked = performance.now();
      const { done, value } = await reader.read();
      if (done) return;
      const now = performance.now();
      if (now - asked > WAITED_MS) since = now;
      buffer += decoder.decode(value, { stream: true });
      let start = 0;
      for (let end = buffer.indexOf("\n"); end >= 0; end = buffer.indexOf("\n", start)) {
        const text = lineText(buffer.slice(start, end));
        if (text) onText(text);
        start = end + 1;
      }
      buffer = buffer.slice(start);
    }
  } finally {
    tasks.close();
  }
}
