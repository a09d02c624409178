import { Bot, CheckCircle2, CircleSlash, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";
import { gateway, type Provider } from "../../lib/gateway";
import { cn } from "../../lib/utils";
import {
  badgeState,
  cardState,
  correctedModel,
  loose,
  STOPPED,
  text,
  type Display,
  type Runtime,
} from "./telegramView";

const BADGES: Record<Display, { dot: string; word: string }> = {
  disturbed: { dot: "bg-amber-500", word: "Gestört" },
  running: { dot: "bg-emerald-500", word: "Verbunden" },
  stopped: { dot: "bg-muted-foreground/50", word: "Getrennt" },
};

const failure = (error: unknown) => (error instanceof Error ? error.message : String(error));

const fieldClass =
  "w-full rounded-[calc(var(--radius)-4px)] border border-border bg-card px-2.5 py-1.5 text-sm outline-none focus:border-velmora-accent";

function StatusBadge({ state }: { state: Runtime }) {
  const badge = BADGES[badgeState(state)];
  return (
    <span className="inline-flex items-center gap-1.5 rounded-full border border-border px-2 py-0.5 text-xs">
      <span aria-hidden className={cn("size-2 rounded-full", badge.dot)} />
      {badge.word}
    </span>
  );
}

function StatusCard({ state }: { state: Runtime }) {
  const display = cardState(state);
  const username = text(state.username);
  const [icon, title, detail] =
    display === "disturbed"
      ? [
          <CircleSlash key="icon" aria-hidden className="size-5 text-amber-500" />,
          "Bridge gestört",
          state.error === undefined || state.error === null
            ? "Die Bridge läuft, aber das Polling ist aktuell fehlerhaft."
            : String(state.error),
        ]
      : display === "running"
        ? [
            <CheckCircle2 key="icon" aria-hidden className="size-5 text-emerald-500" />,
            "Bridge läuft",
            `Antwortet über das echte Backend${username ? ` als @${username}` : ""}`,
          ]
        : [
            <CircleSlash key="icon" aria-hidden className="size-5 text-muted-foreground/60" />,
            "Bridge gestoppt",
            "Noch nicht verbunden",
          ];
  return (
    <div
      data-telegram-state={display}
      className="mb-4 flex items-center gap-3 rounded-[var(--radius)] border border-border p-4"
    >
      {icon}
      <div className="min-w-0">
        <div className="text-sm font-medium">{title}</div>
        <div className="text-xs text-muted-foreground">{detail}</div>
      </div>
    </div>
  );
}

/** The Telegram bridge of the sidecar: its status, and starting, testing and stopping it. */
export function TelegramPanel() {
  const [botToken, setBotToken] = useState("");
  const [chatId, setChatId] = useState("");
  const [provider, setProvider] = useState("");
  const [chosenModel, setModel] = useState("");
  const [providers, setProviders] = useState<Provider[]>([]);
  const [state, setState] = useState<Runtime>(STOPPED);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  // The model rule: while a provider is chosen, the model is always one of its models.
  const model = correctedModel(provider, chosenModel, providers);

  const apply = useCallback((status: Runtime, catalog: Provider[]) => {
    setState(status);
    setChatId(text(status.chatId));
    setProvider(text(status.providerID));
    setModel(text(status.modelID));
    setProviders(catalog);
  }, []);

  const refresh = useCallback(async () => {
    const [status, catalog] = await Promise.all([gateway.telegram.status(), gateway.provider.catalog()]);
    apply(status as Runtime, catalog.providers);
    return status as Runtime;
  }, [apply]);

  useEffect(() => {
    let alive = true;
    Promise.all([gateway.telegram.status(), gateway.provider.catalog()])
      .then(([status, catalog]) => {
        if (alive) apply(status as Runtime, catalog.providers);
      })
      .catch(() => {})
      .finally(() => {
        if (alive) setLoading(false);
      });
    return () => {
      alive = false;
    };
  }, [apply]);

  const filled = () => {
    const token = botToken.trim();
    const chat = chatId.trim();
    if (!token || !chat) {
      toast.error("Bot-Token und Chat-ID werden benötigt.");
      return null;
    }
    return { token, chat };
  };

  const save = async () => {
    const given = filled();
    if (!given) return;
    setSaving(true);
    try {
      await gateway.telegram.start(given.token, given.chat, provider || undefined, model || undefined);
      const status = await refresh();
      toast.success(
        loose(status.degraded)
          ? "Telegram-Bridge gestartet, aber aktuell gestört."
          : "Telegram-Bridge gestartet.",
      );
    } catch (error) {
      toast.error(failure(error));
    } finally {
      setSaving(false);
    }
  };

  const test = async () => {
    const given = filled();
    if (!given) return;
    setTesting(true);
    try {
      await gateway.telegram.test(given.token, given.chat);
      toast.success("Testnachricht gesendet.");
    } catch (error) {
      toast.error(failure(error));
    } finally {
      setTesting(false);
    }
  };

  const stop = async () => {
    try {
      await gateway.telegram.stop();
      await refresh();
      toast.success("Telegram-Bridge gestoppt.");
    } catch (error) {
      toast.error(failure(error));
    }
  };

  if (loading) {
    return (
      <div className="flex justify-center py-10" aria-busy>
        <LoaderCircle aria-label="Lädt" className="size-5 animate-spin text-muted-foreground" />
      </div>
    );
  }

  const running = loose(state.running);
  const models = providers.find((entry) => entry.id === provider)?.models ?? [];

  return (
    <div>
      <header className="mb-4 flex items-start justify-between gap-4">
        <div>
          <h2 className="text-base font-semibold">Telegram</h2>
          <p className="mt-0.5 text-sm text-muted-foreground">
            Echte Bridge-Verdrahtung mit Bot-Token, Chat-ID und Modellwahl.
          </p>
        </div>
        <StatusBadge state={state} />
      </header>

      <StatusCard state={state} />

      <label className="mb-1 block text-xs font-medium" htmlFor="velmora-telegram-token">
        Bot Token
      </label>
      <input
        id="velmora-telegram-token"
        type="password"
        autoComplete="off"
        spellCheck={false}
        placeholder="123456789:AAExampleBotTokenFromBotFather"
        value={botToken}
        onChange={(event) => setBotToken(event.target.value)}
        className={cn(fieldClass, "mb-3 font-mono")}
      />
      <label className="mb-1 block text-xs font-medium" htmlFor="velmora-telegram-chat">
        Chat-ID
      </label>
      <input
        id="velmora-telegram-chat"
        type="text"
        autoComplete="off"
        spellCheck={false}
        placeholder="123456789"
        value={chatId}
        onChange={(event) => setChatId(event.target.value)}
        className={cn(fieldClass, "mb-3 font-mono")}
      />
      <div className="mb-4 grid grid-cols-2 gap-3">
        <div>
          <label className="mb-1 block text-xs font-medium" htmlFor="velmora-telegram-provider">
            Provider
          </label>
          <select
            id="velmora-telegram-provider"
            value={providers.some((entry) => entry.id === provider) ? provider : ""}
            onChange={(event) => setProvider(event.target.value)}
            className={fieldClass}
          >
            <option value="">Automatisch</option>
            {providers.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        </div>
        <div>
          <label className="mb-1 block text-xs font-medium" htmlFor="velmora-telegram-model">
            Modell
          </label>
          <select
            id="velmora-telegram-model"
            value={model}
            onChange={(event) => setModel(event.target.value)}
            className={fieldClass}
          >
            <option value="">Automatisch</option>
            {models.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="flex gap-2">
        <button
          type="button"
          disabled={saving}
          onClick={() => void save()}
          className="inline-flex flex-1 items-center justify-center gap-1.5 rounded-[calc(var(--radius)-4px)] bg-velmora-accent px-3 py-1.5 text-sm text-velmora-accent-foreground disabled:opacity-60"
        >
          {saving ? (
            <LoaderCircle aria-hidden className="size-4 animate-spin" />
          ) : (
            <Bot aria-hidden className="size-4" />
          )}
          {running ? "Neu starten" : "Bridge starten"}
        </button>
        <button
          type="button"
          disabled={testing}
          onClick={() => void test()}
          className="rounded-[calc(var(--radius)-4px)] border border-border px-3 py-1.5 text-sm hover:bg-muted disabled:opacity-60"
        >
          {testing ? "Teste…" : "Test"}
        </button>
        {running && (
          <button
            type="button"
            onClick={() => void stop()}
            className="rounded-[calc(var(--radius)-4px)] bg-red-600 px-3 py-1.5 text-sm text-white hover:bg-red-700"
          >
            Stop
          </button>
        )}
      </div>
      <p className="mt-4 text-xs text-muted-foreground">
        Nicht verdrahtete Schalter wie `auto-start`, `plan-only` oder `allow files` bleiben absichtlich
        verborgen, bis das Backend dafür echte Semantik liefert.
      </p>
    </div>
  );
}
