import { useCallback, useRef, useState } from "react";
import { LARGE_FILE_BYTES, MAX_ATTACHMENT_BYTES, readAttachment } from "../../../lib/attachments";
import type { Attachment } from "../../../lib/gateway";

const kb = (bytes: number) => Math.round(bytes / 1024);

/**
 * The composer's attachments, each appended when its reading completes. A send first waits
 * for the readings still running, so a late file joins its own prompt and never the next.
 */
export function useAttachments() {
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const current = useRef<Attachment[]>([]);
  const pending = useRef(new Set<Promise<void>>());
  const [reading, setReading] = useState(0);
  // Readings begun before the list was dropped are not attached.
  const epoch = useRef(0);

  const update = useCallback((next: (list: Attachment[]) => Attachment[]) => {
    current.current = next(current.current);
    setAttachments(current.current);
  }, []);

  const add = useCallback(
    (files: Iterable<File>) => {
      for (const file of files) {
        if (file.size > MAX_ATTACHMENT_BYTES) {
          console.warn(`[ChatInput] ${file.name} too large (max 20 MB) — skipped`);
          continue;
        }
        const at = epoch.current;
        const job = readAttachment(file).then(
          (attachment) => {
            if (!attachment || epoch.current !== at) return;
            if (attachment.type === "file" && file.size > LARGE_FILE_BYTES) {
              console.warn(`[ChatInput] ${file.name} is ${kb(file.size)} KB — many tokens`);
            }
            update((list) => [...list, attachment]);
          },
          () => console.error(`[ChatInput] Failed to read ${file.name}`),
        );
        pending.current.add(job);
        setReading((count) => count + 1);
        void job.finally(() => {
          pending.current.delete(job);
          setReading((count) => count - 1);
        });
      }
    },
    [update],
  );

  const remove = useCallback(
    (id: string) => update((list) => list.filter((item) => item.id !== id)),
    [update],
  );

  /** Drops the list and every reading still running. */
  const clear = useCallback(() => {
    epoch.current++;
    update(() => []);
  }, [update]);

  /** Waits for the readings, then hands over the list and empties it. */
  const take = useCallback(async (): Promise<Attachment[]> => {
    while (pending.current.size > 0) await Promise.all([...pending.current]);
    const taken = current.current;
    clear();
    return taken;
  }, [clear]);

  /** Puts a list back when the composer holds none. */
  const restore = useCallback(
    (list: Attachment[]) => {
      if (current.current.length === 0) update(() => list);
    },
    [update],
  );

  return { attachments, reading: reading > 0, add, remove, clear, take, restore };
}
