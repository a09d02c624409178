// A streamed reply that a test writes piece by piece, as the sidecar would.
export function replyStream() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let cancelled = false;
  const stream = new ReadableStream<Uint8Array>({
    start(given) {
      controller = given;
    },
    cancel() {
      cancelled = true;
    },
  });
  const write = (text: string) => {
    // A cancelled stream takes nothing more, as a closed connection would.
    if (!cancelled) controller.enqueue(new TextEncoder().encode(text));
  };
  return {
    reader: stream.getReader(),
    push: (delta: string) => write(`data: ${JSON.stringify({ delta })}\n\n`),
    write,
    end: () => {
      if (!cancelled) controller.close();
    },
    fail: () => controller.error(new TypeError("network error")),
    get cancelled() {
      return cancelled;
    },
  };
}

export type ReplyStream = ReturnType<typeof replyStream>;
