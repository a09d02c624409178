import { Paperclip, Send, Square } from "lucide-react";
import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from "react";
import { ACCEPTED_FILES, LARGE_PASTE_CHARS, oversizedPrompt } from "../../../lib/attachments";
import { offeredCommands, type SlashCommand } from "../../../lib/commands";
import type { Attachment, ChatMode } from "../../../lib/gateway";
import { useChatRuntime } from "../../../lib/store";
import type { SendOutcome } from "../../../lib/thread/sender";
import { cn } from "../../../lib/utils";
import { IconButton } from "../../ui/IconButton";
import { AttachmentChips } from "./AttachmentChips";
import { ChoiceRow } from "./ChoiceRow";
import { useAttachments } from "./useAttachments";
import { useCatalog } from "./useCatalog";
import { SlashCommandMenu } from "./SlashCommandMenu";

const MIN_HEIGHT = 40;
const MAX_HEIGHT = 200;
const MENU_KEYS = new Set(["ArrowUp", "ArrowDown", "Enter", "Escape"]);
const MODE_OF: Partial<Record<SlashCommand["action"], ChatMode>> = {
  "mode-plan": "plan",
  "mode-build": "build",
  "mode-auto": "auto",
};

export interface ChatChoice {
  mode: ChatMode;
  provider: string;
  model: string;
}

interface Props {
  /** Gives "failed" when the prompt did not go through; its text and files then come back. */
  onSend(text: string, attachments: Attachment[], choice: ChatChoice): Promise<SendOutcome | void> | void;
  onAbort(): void;
  sending: boolean;
}

const currentChoice = (): ChatChoice => {
  const { mode, provider, model } = useChatRuntime.getState();
  return { mode, provider, model };
};

/** The prompt composer at the foot of the thread. */
export function ChatInput({ onSend, onAbort, sending }: Props) {
  const [input, setInput] = useState("");
  const [menuShown, setMenuShown] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const files = useAttachments();
  const catalog = useCatalog();
  const available = useChatRuntime((state) => state.available);
  const commands = useMemo(() => offeredCommands(available), [available]);
  const root = useRef<HTMLDivElement>(null);
  const textarea = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const preparing = useRef(false);
  // Why the attachments shown could not be sent; it goes once they change.
  const [refused, setRefused] = useState<{ attachments: Attachment[]; reason: string } | null>(null);

  useLayoutEffect(() => {
    const element = textarea.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(Math.max(element.scrollHeight, MIN_HEIGHT), MAX_HEIGHT)}px`;
  }, [input]);

  const change = (value: string) => {
    setInput(value);
    setMenuShown(value.startsWith("/"));
  };

  /** Nothing typed is lost: a prompt that failed comes back into an empty composer. */
  const dispatch = useCallback(
    async (text: string, attachments: Attachment[]) => {
      const outcome = await onSend(text, attachments, currentChoice());
      if (outcome !== "failed") return;
      setInput((current) => (current === "" ? text : current));
      files.restore(attachments);
    },
    [onSend, files],
  );

  const handleSend = async () => {
    const text = input.trim();
    if (sending || preparing.current) return;
    if (!text && files.attachments.length === 0 && !files.reading) return;
    preparing.current = true;
    setInput("");
    setMenuShown(false);
    let attachments: Attachment[];
    try {
      attachments = await files.take();
    } finally {
      preparing.current = false;
    }
    const reason = oversizedPrompt(text, attachments);
    if (reason) {
      // Nothing is sent and nothing is lost.
      setInput((current) => (current === "" ? text : current));
      files.restore(attachments);
      setRefused({ attachments, reason });
      return;
    }
    if (text || attachments.length > 0) await dispatch(text, attachments);
  };

  const handleSlashSelect = useCallback(
    (command: SlashCommand) => {
      setMenuShown(false);
      setInput("");
      const mode = MODE_OF[command.action];
      if (mode) {
        if (mode !== "auto" || useChatRuntime.getState().available.includes("auto")) {
          useChatRuntime.getState().setMode(mode);
        }
      } else if (command.action === "send" && command.prompt) {
        files.clear();
        void dispatch(command.prompt, []);
      } else if (command.action === "insert" && command.prompt) {
        setInput(command.prompt);
        textarea.current?.focus();
      }
    },
    [dispatch, files],
  );

  const closeMenu = useCallback(() => setMenuShown(false), []);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter that ends an input method's composition is not a send.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (menuShown && MENU_KEYS.has(event.key)) return;
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void handleSend();
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = [...event.clipboardData.files];
    if (pasted.length > 0) {
      files.add(pasted);
      return;
    }
    const text = event.clipboardData.getData("text");
    if (text.length > LARGE_PASTE_CHARS) {
      console.warn(`[ChatInput] Large paste: ${Math.round(text.length / 1024)} KB — many tokens`);
    }
  };

  const onDragLeave = (event: DragEvent<HTMLDivElement>) => {
    // Leaving for one of the composer's own children is no leaving.
    if (event.relatedTarget instanceof Node && root.current?.contains(event.relatedTarget)) return;
    setDragOver(false);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(false);
    files.add([...event.dataTransfer.files]);
  };

  const blank = !input.trim() && files.attachments.length === 0 && !files.reading;

  return (
    <div
      ref={root}
      data-component="composer"
      onDragEnter={(event) => {
        event.preventDefault();
        setDragOver(true);
      }}
      onDragOver={(event) => event.preventDefault()}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      className={cn(
        "relative flex flex-col gap-2 border-t border-border p-3",
        dragOver && "border border-velmora-accent/40 bg-velmora-accent/5",
      )}
    >
      {dragOver && (
        <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center">
          <span className="flex items-center gap-1.5 rounded-md bg-background/90 px-3 py-1.5 text-sm shadow">
            <Paperclip aria-hidden className="size-4" />
            Drop file here
          </span>
        </div>
      )}
      <div className="relative">
        {menuShown && (
          <SlashCommandMenu
            commands={commands}
            filter={input}
            onSelect={handleSlashSelect}
            onClose={closeMenu}
            scope={root}
          />
        )}
        <ChoiceRow {...catalog} sending={sending} length={input.length} />
      </div>
      <AttachmentChips attachments={files.attachments} onRemove={files.remove} />
      {refused && refused.attachments === files.attachments && (
        <p role="alert" className="text-xs text-destructive">
          {refused.reason}
        </p>
      )}
      <div className="flex items-end gap-2">
        <IconButton
          label="Attach file"
          disabled={sending}
          onClick={() => picker.current?.click()}
          className="flex size-10 shrink-0 items-center justify-center rounded-md text-muted-foreground hover:bg-muted hover:text-foreground disabled:opacity-50"
        >
          <Paperclip aria-hidden className="size-4" />
        </IconButton>
        <input
          ref={picker}
          type="file"
          multiple
          accept={ACCEPTED_FILES}
          hidden
          data-component="attach-input"
          onChange={(event) => {
            files.add([...(event.target.files ?? [])]);
            event.target.value = "";
          }}
        />
        <textarea
          ref={textarea}
          data-component="prompt-input"
          rows={1}
          value={input}
          disabled={sending}
          placeholder="Message Velmora… (Enter to send, Shift+Enter for newline, / for commands)"
          onChange={(event) => change(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          className="min-h-10 flex-1 resize-none overflow-y-auto rounded-md border border-border bg-background px-3 py-2 text-sm outline-none focus:border-velmora-accent/60 disabled:opacity-50"
        />
        {sending ? (
          <IconButton
            label="Stop"
            onClick={onAbort}
            className="flex size-10 shrink-0 items-center justify-center rounded-md bg-destructive text-destructive-foreground"
          >
            <Square aria-hidden className="size-4" />
          </IconButton>
        ) : (
          <IconButton
            label="Send"
            tooltip="Send (Enter)"
            disabled={blank}
            onClick={() => void handleSend()}
            className="flex size-10 shrink-0 items-center justify-center rounded-md bg-velmora-accent text-velmora-accent-foreground disabled:opacity-40"
          >
            <Send aria-hidden className="size-4" />
          </IconButton>
        )}
      </div>
      <p className="text-[10px] text-muted-foreground/70">
        / = commands • Shift+Enter = newline • drag & drop files supported
      </p>
    </div>
  );
}
