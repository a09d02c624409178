import { LoaderCircle } from "lucide-react";
import { memo, useLayoutEffect, useMemo } from "react";
import { useSessionStore } from "../../../lib/store";
import { viewMessage, type MessageView } from "../../../lib/thread/records";
import { cn } from "../../../lib/utils";
import { BrandMark } from "../../brand/BrandMark";
import { MessageActions } from "./MessageActions";
import { ReplyText } from "./ReplyText";
import { ToolChip } from "./ToolChip";

interface Props {
  message?: unknown;
  /** Set when this message's send failed: why it failed, as the request layer said. */
  failed?: string;
  onFork(messageId: string): Promise<void>;
  /**
   * Makes this the streaming row: the reply streaming in for this session. It stands in the
   * list where the stored reply will stand, so that the reply's rendered blocks stay when the
   * stored messages replace the stream.
   */
  streamingIn?: string;
  /** Called when the streaming text grew, in the commit that shows it. */
  onGrow?(): void;
}

const streamingView = (text: string): MessageView => ({
  id: "",
  role: "assistant",
  text,
  tools: [],
  tokens: { input: 0, output: 0 },
  stored: false,
});

/**
 * One message of the thread, or the streaming reply; a message with neither text nor tools is
 * not shown unless its send failed. Only the streaming row renders again as pieces arrive.
 */
export const MessageRow = memo(function MessageRow({ message, failed, onFork, streamingIn, onGrow }: Props) {
  const streamed = useSessionStore((state) => (streamingIn ? (state.streaming[streamingIn] ?? "") : ""));
  const stored = useMemo(() => viewMessage(message), [message]);
  const streaming = streamingIn !== undefined;
  const view = streaming ? streamingView(streamed) : stored;

  // In the commit, so that the thread follows the text in the frame that shows it.
  useLayoutEffect(() => {
    if (streamed) onGrow?.();
  }, [streamed, onGrow]);

  if (!view.text && view.tools.length === 0 && failed === undefined) return null;
  const user = view.role === "user";

  return (
    <div
      data-component={streaming ? "streaming-row" : "message-row"}
      data-role={streaming ? undefined : view.role}
      data-message-id={view.id || undefined}
      data-failed={failed !== undefined || undefined}
      className={cn("group flex gap-3", user && "flex-row-reverse")}
    >
      {user ? (
        <span
          aria-hidden
          className="flex size-6 shrink-0 items-center justify-center rounded-full bg-velmora-accent/20 text-xs font-semibold text-velmora-accent"
        >
          U
        </span>
      ) : (
        <BrandMark size="xs" static={!streaming} streaming={streaming} />
      )}
      <div className={cn("flex max-w-[85%] min-w-0 flex-col gap-1", user && "items-end")}>
        {view.text &&
          (user ? (
            <div
              data-component="bubble"
              className={cn(
                "rounded-[var(--radius)] bg-velmora-accent/10 px-3 py-2 text-sm break-words whitespace-pre-wrap",
                failed !== undefined && "border border-destructive",
              )}
            >
              {view.text}
            </div>
          ) : (
            <div
              data-component="bubble"
              className="min-w-0 rounded-[var(--radius)] border border-border bg-card px-3 py-2 break-words"
            >
              <ReplyText text={view.text} streaming={streaming} />
              {streaming && (
                <LoaderCircle
                  aria-label="Antwort läuft"
                  className="mt-1 size-3.5 animate-spin text-velmora-accent"
                />
              )}
            </div>
          ))}
        {failed !== undefined && (
          <p data-component="send-failure" className="text-xs break-words text-destructive">
            {failed ? `Senden fehlgeschlagen: ${failed}` : "Senden fehlgeschlagen"}
          </p>
        )}
        {view.tools.length > 0 && (
          <div className="flex flex-wrap gap-1">
            {view.tools.map((tool, index) => (
              <ToolChip key={index} tool={tool} />
            ))}
          </div>
        )}
        {!streaming && <MessageActions view={view} onFork={onFork} />}
      </div>
    </div>
  );
});
