import { Check, KeyRound, LoaderCircle, Plug } from "lucide-react";
import { useCallback, useState } from "react";
import { gateway, type ConfigInfo, type Provider } from "../../../lib/gateway";
import { cn } from "../../../lib/utils";
import { useLoadOnMount } from "../../ui/useLoadOnMount";
import { ConfigureDialog } from "./ConfigureDialog";
import { isConnected, PROVIDERS, type ProviderDef } from "./providers";

/** The six providers with their connection and models; keys and base URLs are set per row. */
export function ProviderSection() {
  const [config, setConfig] = useState<ConfigInfo>({});
  const [catalog, setCatalog] = useState<Provider[]>([]);
  const [loading, setLoading] = useState(true);
  const [editing, setEditing] = useState<ProviderDef | null>(null);

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const [nextConfig, nextCatalog] = await Promise.all([gateway.config.get(), gateway.provider.catalog()]);
      setConfig(nextConfig);
      setCatalog(nextCatalog.providers);
    } catch {
      // A failed load keeps what was shown.
    } finally {
      setLoading(false);
    }
  }, []);

  useLoadOnMount(refresh);

  return (
    <div>
      <header className="mb-5">
        <h2 className="text-base font-semibold">Provider</h2>
        <p className="mt-0.5 text-sm text-muted-foreground">
          API-Schlüssel und optionale Base-URLs werden direkt in die echte Velmora-Konfiguration geschrieben.
        </p>
      </header>

      {loading ? (
        <div className="flex items-center gap-2 py-6 text-sm text-muted-foreground">
          <LoaderCircle aria-hidden className="size-4 animate-spin" />
          Lade Provider…
        </div>
      ) : (
        <ul className="flex flex-col gap-2" aria-label="Provider">
          {PROVIDERS.map((def) => {
            const connected = isConnected(config, catalog, def.id);
            const models = catalog.find((provider) => provider.id === def.id)?.models.length ?? 0;
            return (
              <li
                key={def.id}
                data-provider={def.id}
                className={cn(
                  "flex items-center gap-3 rounded-[var(--radius)] border p-3",
                  connected ? "border-emerald-500/60 bg-emerald-500/5" : "border-border",
                )}
              >
                <span
                  aria-hidden
                  className={cn(
                    "flex size-9 shrink-0 items-center justify-center rounded-md font-bold text-white",
                    def.color,
                  )}
                >
                  {def.initial}
                </span>
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="text-sm font-medium">{def.name}</span>
                    {connected && (
                      <span className="inline-flex items-center gap-1 rounded-full bg-emerald-500/15 px-1.5 py-0.5 text-[0.65rem] text-emerald-700 dark:text-emerald-300">
                        <Check aria-hidden className="size-3" />
                        Verbunden
                      </span>
                    )}
                  </div>
                  <div className="text-xs text-muted-foreground">
                    {models > 0 ? `${models} Modelle sichtbar` : "Noch keine Modelle geladen"}
                  </div>
                </div>
                <button
                  type="button"
                  onClick={() => setEditing(def)}
                  className="inline-flex items-center gap-1.5 rounded-[calc(var(--radius)-4px)] border border-border px-2.5 py-1.5 text-xs hover:bg-muted"
                >
                  <KeyRound aria-hidden className="size-3.5" />
                  Konfigurieren
                </button>
              </li>
            );
          })}
        </ul>
      )}

      <p className="mt-4 flex items-start gap-2 rounded-[var(--radius)] border border-border bg-muted/40 p-3 text-xs text-muted-foreground">
        <Plug aria-hidden className="mt-0.5 size-3.5 shrink-0" />
        <span>
          OpenAI-kompatible Endpunkte wie Hermes bindest du über den OpenAI-Eintrag mit eigener `baseURL` ein.
          Es wird bewusst kein künstlicher Extra-Provider erfunden.
        </span>
      </p>

      {editing && !loading && (
        <ConfigureDialog
          def={editing}
          config={config}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void refresh();
          }}
        />
      )}
    </div>
  );
}
