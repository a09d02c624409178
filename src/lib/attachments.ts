// Files attached to a prompt: images and files that are not text travel as data URLs with
// their type, text files as their text.
import type { Attachment } from "./gateway";

/** Larger files are refused; a file of exactly this size is accepted. */
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
/** What the sidecar stores of one message, its text and attachments together, at most. */
export const MESSAGE_LIMIT_BYTES = 16 * 1024 * 1024;
/** The sidecar adds an id and its framing to every part. */
const PART_OVERHEAD_BYTES = 64;

/** A text file above this only warns: it costs many tokens. */
export const LARGE_FILE_BYTES = 512_000;
/** A pasted text above this many characters only warns. */
export const LARGE_PASTE_CHARS = 100_000;

export const ACCEPTED_FILES =
  "image/*,.pdf,.txt,.md,.csv,.json,.ts,.tsx,.js,.jsx,.py,.rs,.go,.java,.c,.cpp,.cs,.rb,.php,.html,.css";

export function attachmentId(now = Date.now()): string {
  return Math.random().toString(36).slice(2, 10) + now.toString(36);
}

export const isImageType = (type: string) => type.startsWith("image/");

function read<T>(how: (reader: FileReader) => void): Promise<T> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as T);
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    how(reader);
  });
}

const dataUrl = (file: Blob) => read<string>((reader) => reader.readAsDataURL(file));

/** UTF-8 text without NUL bytes; a PDF is never read as text, whatever its bytes. */
function textOf(file: File, bytes: Uint8Array): string | null {
  if (file.type === "application/pdf" || /\.pdf$/i.test(file.name) || bytes.includes(0)) return null;
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** The attachment of one file, or null when reading gives nothing; a reading error rejects. */
export async function readAttachment(file: File): Promise<Attachment | null> {
  const base = { id: attachmentId(), name: file.name, size: file.size };
  if (isImageType(file.type)) {
    const data = await dataUrl(file);
    return data ? { ...base, type: "image", mimeType: file.type, data } : null;
  }
  const bytes = new Uint8Array(await read<ArrayBuffer>((reader) => reader.readAsArrayBuffer(file)));
  const text = textOf(file, bytes);
  if (text !== null) return text ? { ...base, type: "file", mimeType: file.type, data: text } : null;
  if (bytes.length === 0) return null;
  const mimeType = file.type || "application/octet-stream";
  const data = await dataUrl(file.type ? file : new Blob([bytes], { type: mimeType }));
  return { ...base, type: "file", mimeType, data };
}

/** About the bytes the sidecar stores of a prompt: its parts as JSON, UTF-8 encoded. */
export function promptBytes(text: string, attachments: readonly Attachment[]): number {
  const encoder = new TextEncoder();
  let total = text ? encoder.encode(JSON.stringify(text)).length + PART_OVERHEAD_BYTES : 0;
  for (const { data, name, mimeType } of attachments) {
    total += encoder.encode(JSON.stringify([data, name, mimeType])).length + PART_OVERHEAD_BYTES;
  }
  return total;
}

const mb = (bytes: number) => (bytes / (1024 * 1024)).toFixed(1);

/** Why a prompt cannot be sent for its size, or null when it fits. */
export function oversizedPrompt(text: string, attachments: readonly Attachment[]): string | null {
  const bytes = promptBytes(text, attachments);
  if (bytes <= MESSAGE_LIMIT_BYTES) return null;
  return (
    `Zu groß zum Senden: Text und Anhänge ergeben zusammen ${mb(bytes)} MB, eine Nachricht darf ` +
    `höchstens ${mb(MESSAGE_LIMIT_BYTES)} MB enthalten. Entferne einen Anhang.`
  );
}
