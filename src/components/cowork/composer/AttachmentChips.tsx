import { Paperclip, X } from "lucide-react";
import type { Attachment } from "../../../lib/gateway";
import { IconButton } from "../../ui/IconButton";

/** The attached files, each with a thumbnail or a paperclip and a remove button. */
export function AttachmentChips({
  attachments,
  onRemove,
}: {
  attachments: Attachment[];
  onRemove(id: string): void;
}) {
  if (attachments.length === 0) return null;
  return (
    <ul aria-label="Attachments" className="flex flex-wrap gap-1.5">
      {attachments.map((attachment) => (
        <li
          key={attachment.id}
          data-component="attachment-chip"
          className="flex max-w-[200px] items-center gap-1.5 rounded-md border border-border bg-muted px-1.5 py-1 text-xs"
        >
          {attachment.type === "image" ? (
            <img src={attachment.data} alt="" className="size-6 shrink-0 rounded object-cover" />
          ) : (
            <Paperclip aria-hidden className="size-3.5 shrink-0" />
          )}
          <span className="min-w-0 truncate">{attachment.name}</span>
          <IconButton
            label="Remove attachment"
            onClick={() => onRemove(attachment.id)}
            className="shrink-0 rounded p-0.5 text-muted-foreground hover:text-foreground"
          >
            <X aria-hidden className="size-3" />
          </IconButton>
        </li>
      ))}
    </ul>
  );
}
