import { invoke, transformCallback } from "./core";

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => void;

/** Listens in the calling window: reaches events emitted to every listener and to this window. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const callback = transformCallback<NativeEvent<T>>(handler);
  const eventId = await invoke<number>("plugin:event|listen", { event, handler: callback });
  return () => {
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => {};
  unlisten = await listen<T>(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}

/** Emits to every listener, the shell's own included. */
export async function emit<T>(event: string, payload?: T): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** Emits to the listeners of one window only. */
export async function emitTo<T>(window: string, event: string, payload?: T): Promise<void> {
  await invoke("plugin:event|emit_to", { target: window, event, payload: payload ?? null });
}
