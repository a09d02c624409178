import { memo, useMemo } from "react";
import { viewMessage } from "../../lib/thread/records";
import { cn } from "../../lib/utils";
import { BrandMark } from "../BrandMark";
import { MarkdownDocument } from "../MarkdownRenderer";
import { MessageActions } from "./MessageActions";
import { ToolChip } from "./ToolChip";

interface Props {
  message: unknown;
  failed: boolean;
  onFork(messageId: string): Promise<void>;
}

/** One message of the thread; a message with neither text nor tools is not shown. */
export const MessageRow = memo(function MessageRow({ message, failed, onFork }: Props) {
  const view = useMemo(() => viewMessage(message), [message]);
  if (!view.text && view.tools.length === 0) return null;
  const user = view.role === "user";

  return (
    <div
      data-component="message-row"
      data-role={view.role}
      data-failed={failed || undefined}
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
        <BrandMark size="xs" static />
      )}
      <div className={cn("flex max-w-[85%] min-w-0 flex-col gap-1", user && "items-end")}>
        {view.text &&
          (user ? (
            <div
              data-component="bubble"
              className={cn(
                "rounded-[var(--radius)] bg-velmora-accent/10 px-3 py-2 text-sm break-words whitespace-pre-wrap",
                failed && "border border-destructive",
              )}
            >
              {view.text}
            </div>
          ) : (
            <div
              data-component="bubble"
              className="min-w-0 rounded-[var(--radius)] border border-border bg-card px-3 py-2"
            >
              <MarkdownDocument content={view.text} />
            </div>
          ))}
        {failed && <p className="text-xs text-destructive">Senden fehlgeschlagen</p>}
        {view.tools.length > 0 && (
          <div className="flex flex-wrap gap-1">
            {view.tools.map((tool, index) => (
              <ToolChip key={index} tool={tool} />
            ))}
          </div>
        )}
        <MessageActions view={view} onFork={onFork} />
      </div>
    </div>
  );
});
