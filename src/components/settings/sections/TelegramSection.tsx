// The settings dialog's Telegram bridge section; filled in with the integrations.
export function TelegramSection() {
  return null;
}
