import { Eyebrow } from "./parts";

export interface TelegramChoice {
  /** Start the bridge when the wizard finishes. */
  telegram: boolean;
  token: string;
  chatId: string;
}

interface Props extends TelegramChoice {
  onChange(change: Partial<TelegramChoice>): void;
}

export function TelegramStep({ telegram, token, chatId, onChange }: Props) {
  return (
    <div className="flex flex-col gap-4">
      <Eyebrow>Telegram optional</Eyebrow>
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={telegram}
          onChange={(event) => onChange({ telegram: event.target.checked })}
          className="accent-[hsl(var(--velmora-accent))]"
        />
        Telegram-Bridge direkt mitstarten
      </label>
      <div className="grid grid-cols-2 gap-2">
        <input
          type="password"
          value={token}
          onChange={(event) => onChange({ token: event.target.value })}
          placeholder="Bot Token"
          autoComplete="off"
          className="rounded-md border border-input bg-background px-3 py-1.5 text-sm"
        />
        <input
          type="text"
          value={chatId}
          onChange={(event) => onChange({ chatId: event.target.value })}
          placeholder="Chat-ID"
          className="rounded-md border border-input bg-background px-3 py-1.5 text-sm"
        />
      </div>
      <p className="text-xs text-muted-foreground">
        Wenn du das leer lässt, kannst du Telegram später jederzeit in den Einstellungen verbinden.
      </p>
    </div>
  );
}
