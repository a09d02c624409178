import { Check, Copy, GitBranch } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { copyToClipboard } from "../../../lib/clipboard";
import type { MessageView } from "../../../lib/thread/records";
import { cn } from "../../../lib/utils";
import { IconButton } from "../../ui/IconButton";

const COPIED_MS = 1_200;

const iconButton =
  "rounded p-1 text-muted-foreground transition-colors hover:bg-muted hover:text-foreground disabled:opacity-50";

interface Props {
  view: MessageView;
  onFork(messageId: string): Promise<void>;
}

/** The bar below a message, shown while the row is hovered: cost, tokens, copy and fork. */
export function MessageActions({ view, onFork }: Props) {
  const [copied, setCopied] = useState(false);
  const [forking, setForking] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const copy = async () => {
    if (!(await copyToClipboard(view.text)) || !mounted.current) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const fork = async () => {
    setForking(true);
    try {
      await onFork(view.id);
    } finally {
      if (mounted.current) setForking(false);
    }
  };

  const { input, output } = view.tokens;
  return (
    <div
      data-component="message-actions"
      className="flex items-center gap-2 text-[11px] text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100"
    >
      {view.cost !== undefined && <span>${view.cost.toFixed(5)}</span>}
      {(input !== 0 || output !== 0) && <span>{`${input}↑ ${output}↓`}</span>}
      {view.text && (
        <IconButton label="Kopieren" onClick={copy} className={iconButton}>
          {copied ? <Check aria-hidden className="size-3.5" /> : <Copy aria-hidden className="size-3.5" />}
        </IconButton>
      )}
      {/* A message the sidecar does not hold yet cannot be forked from. */}
      {view.stored && (
        <IconButton
          label="Fork von hier"
          onClick={fork}
          disabled={forking}
          className={cn(iconButton, forking && "animate-pulse")}
        >
          <GitBranch aria-hidden className="size-3.5" />
        </IconButton>
      )}
    </div>
  );
}
