// The Telegram bridge; the bot token goes only to the local sidecar, in the request body.
import { json, send } from "./read";

export interface TelegramStatus {
  running: boolean;
  chatId?: string;
  username?: string;
  providerID?: string;
  modelID?: string;
  [field: string]: unknown;
}

export const telegram = {
  start: (token: string, chatId: string, providerID?: string, modelID?: string) =>
    send("/telegram/start", {
      method: "POST",
      body: JSON.stringify(
        providerID && modelID ? { token, chatId, providerID, modelID } : { token, chatId },
      ),
    }),

  stop: () => send("/telegram/stop", { method: "POST" }),

  status: () => json<TelegramStatus>("/telegram/status"),

  test: (token: string, chatId: string) =>
    send("/telegram/test", { method: "POST", body: JSON.stringify({ token, chatId }) }),
};
