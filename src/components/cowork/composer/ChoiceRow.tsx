import { Eye, Hammer, Zap, type LucideIcon } from "lucide-react";
import { pickProvider } from "../../../lib/composer/choice";
import type { ChatMode, Provider } from "../../../lib/gateway";
import { MODES, useChatRuntime } from "../../../lib/store";
import { cn } from "../../../lib/utils";

const MODE_LOOK: Record<ChatMode, [string, LucideIcon]> = {
  plan: ["Plan", Eye],
  build: ["Build", Hammer],
  auto: ["Auto", Zap],
};

const selectClass =
  "h-7 max-w-[12rem] truncate rounded-md border border-border bg-background px-2 text-xs disabled:opacity-50";

interface Props {
  providers: Provider[];
  defaults: Record<string, string>;
  loading: boolean;
  sending: boolean;
  length: number;
}

/** The mode buttons, the provider and model lists, and the input's length. */
export function ChoiceRow({ providers, defaults, loading, sending, length }: Props) {
  const { mode, available, provider, model, setMode, setModel } = useChatRuntime();
  const chosen = providers.find((item) => item.id === provider);
  const models = chosen?.models ?? [];

  return (
    <div className="flex flex-wrap items-center gap-1.5">
      {MODES.filter((item) => available.includes(item)).map((item) => {
        const [label, Icon] = MODE_LOOK[item];
        return (
          <button
            key={item}
            type="button"
            title={`Switch to ${item} mode`}
            aria-pressed={mode === item}
            onClick={() => setMode(item)}
            className={cn(
              "flex h-7 items-center gap-1 rounded-md border px-2 text-xs transition-colors",
              mode === item
                ? "border-velmora-accent/50 bg-velmora-accent/10 text-velmora-accent"
                : "border-transparent text-muted-foreground hover:text-foreground",
            )}
          >
            <Icon aria-hidden className="size-3.5" />
            {label}
          </button>
        );
      })}
      <select
        title="Select provider"
        aria-label="Select provider"
        value={chosen ? provider : ""}
        disabled={sending || loading || providers.length === 0}
        onChange={(event) => {
          const next = pickProvider(providers, defaults, event.target.value);
          setModel(next.provider, next.model);
        }}
        className={selectClass}
      >
        <option value="">{loading ? "Loading providers…" : "Select provider"}</option>
        {providers.map((item) => (
          <option key={item.id} value={item.id}>
            {item.connected ? item.name : `${item.name} (offline)`}
          </option>
        ))}
      </select>
      <select
        title="Select model"
        aria-label="Select model"
        value={models.some((item) => item.id === model) ? model : ""}
        disabled={sending || loading || providers.length === 0 || models.length === 0}
        onChange={(event) => setModel(provider, event.target.value)}
        className={selectClass}
      >
        <option value="">{chosen ? "Select model" : "Choose provider first"}</option>
        {models.map((item) => (
          <option key={item.id} value={item.id}>
            {item.name}
          </option>
        ))}
      </select>
      {length > 0 && (
        <span className="ml-auto text-[11px] text-muted-foreground">{length.toLocaleString()} chars</span>
      )}
    </div>
  );
}
