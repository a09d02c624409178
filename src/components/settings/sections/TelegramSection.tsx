import { TelegramPanel } from "../../telegram/TelegramPanel";

/** The settings dialog's Telegram entry: the bridge's panel. */
export function TelegramSection() {
  return <TelegramPanel />;
}
