import { invoke } from "./core";

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

type Buttons = "Ok" | "OkCancel" | "YesNo";

/** The label of the pressed button: "Ok", "Cancel", "Yes" or "No". */
function show(message: string, buttons: Buttons, options: MessageOptions = {}): Promise<string> {
  return invoke<string>("plugin:dialog|message", {
    message,
    title: options.title ?? null,
    kind: options.kind ?? "info",
    buttons,
    okLabel: options.okLabel ?? null,
    cancelLabel: options.cancelLabel ?? null,
  });
}

export async function message(text: string, options?: MessageOptions | string): Promise<void> {
  await show(text, "Ok", typeof options === "string" ? { title: options } : options);
}

export async function ask(text: string, options?: MessageOptions | string): Promise<boolean> {
  return (await show(text, "YesNo", typeof options === "string" ? { title: options } : options)) === "Yes";
}

export async function confirm(text: string, options?: MessageOptions | string): Promise<boolean> {
  return (await show(text, "OkCancel", typeof options === "string" ? { title: options } : options)) === "Ok";
}

/** The chosen path (a list with `multiple`), or null when the user cancelled. */
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function save(options: Omit<OpenOptions, "directory" | "multiple"> = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}
