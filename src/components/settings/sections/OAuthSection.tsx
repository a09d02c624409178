import { Download, ExternalLink, LoaderCircle } from "lucide-react";
import { useCallback, useState } from "react";
import { toast } from "sonner";
import { gateway, type ProviderAuthMethod } from "../../../lib/gateway";
import { openUrl } from "../../../lib/native/opener";
import { useLoadOnMount } from "../../ui/useLoadOnMount";
import { failureText, oauthEntries, promptInputs } from "./oauthSignIn";

const IMPORT_BUSY = "anthropic-import";

const buttonClass =
  "inline-flex shrink-0 items-center gap-1.5 rounded-[calc(var(--radius)-4px)] border border-border px-2.5 py-1.5 text-xs hover:bg-muted disabled:opacity-60";

/**
 * The OAuth sign-in methods the sidecar reports, a sign-in for each through the user's browser,
 * and the import of a Claude sign-in found on this machine. One busy marker for all actions.
 */
export function OAuthSection() {
  const [methods, setMethods] = useState<Record<string, ProviderAuthMethod[]>>({});
  const [connected, setConnected] = useState<ReadonlySet<string>>(new Set());
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<string | null>(null);

  // Rejects when either request fails; what was shown stays then.
  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [auth, catalog] = await Promise.all([gateway.provider.auth(), gateway.provider.catalog()]);
      setMethods(auth);
      setConnected(new Set(catalog.providers.filter((provider) => provider.connected).map((p) => p.id)));
    } finally {
      setLoading(false);
    }
  }, []);

  useLoadOnMount(load);

  const connect = async (providerID: string, index: number, method: ProviderAuthMethod) => {
    setBusy(`${providerID}-${index}`);
    try {
      const inputs = promptInputs(method);
      if (inputs === null) return;
      try {
        const answer = await gateway.oauth.start(providerID, index, inputs);
        if (!answer?.url) {
          toast(`${providerID} verwendet keine externe OAuth-URL.`);
          return;
        }
        await openUrl(answer.url);
        let code: string | undefined;
        if (answer.method === "code") {
          const entered = window.prompt(`${answer.instructions}\n\nAuthorization Code einfügen:`, "");
          if (!entered) return;
          code = entered;
        } else if (
          !window.confirm(
            `${answer.instructions}\n\nSobald du den Flow abgeschlossen hast, mit OK fortfahren.`,
          )
        ) {
          return;
        }
        await gateway.oauth.complete(providerID, index, code);
        toast.success(`${providerID} verbunden.`);
        await load();
      } catch (error) {
        toast.error(failureText(error));
      }
    } finally {
      setBusy(null);
    }
  };

  const importClaude = async () => {
    setBusy(IMPORT_BUSY);
    try {
      await gateway.oauth.importClaudeCredentials();
      toast.success("Claude-Credentials importiert.");
      // Awaited, so that "Importieren" waits for the reload and a failed one is shown.
      await load();
    } catch (error) {
      toast.error(failureText(error));
    } finally {
      setBusy(null);
    }
  };

  const entries = oauthEntries(methods);

  return (
    <div>
      <header className="mb-5">
        <h2 className="text-base font-semibold">OAuth</h2>
        <p className="mt-0.5 text-sm text-muted-foreground">
          Diese Ansicht liest echte Auth-Methoden aus dem Backend. Verbindungen ohne vorhandene
          Serverunterstützung werden hier bewusst nicht vorgetäuscht.
        </p>
      </header>

      {loading ? (
        <div className="flex items-center gap-2 py-6 text-sm text-muted-foreground">
          <LoaderCircle aria-hidden className="size-4 animate-spin" />
          Lade OAuth-Methoden…
        </div>
      ) : entries.length === 0 ? (
        <p className="rounded-[var(--radius)] border border-border bg-muted/40 p-4 text-sm text-muted-foreground">
          Für die aktuell geladenen Provider meldet das Backend keine OAuth-Flows.
        </p>
      ) : (
        <ul className="flex flex-col gap-2" aria-label="OAuth">
          {entries.map(({ providerID, method, index }) => {
            const marker = `${providerID}-${index}`;
            return (
              <li
                key={marker}
                data-oauth={marker}
                className="flex items-center gap-3 rounded-[var(--radius)] border border-border p-3"
              >
                <div className="min-w-0 flex-1">
                  <div className="text-sm font-medium">{providerID}</div>
                  <div className="text-xs text-muted-foreground">{method.label}</div>
                  <div className="mt-1 text-xs">
                    {connected.has(providerID) ? "Bereits verbunden." : "Noch nicht verbunden."}
                  </div>
                </div>
                <button
                  type="button"
                  disabled={busy === marker}
                  onClick={() => void connect(providerID, index, method)}
                  className={buttonClass}
                >
                  {busy === marker ? (
                    <LoaderCircle aria-hidden className="size-3.5 animate-spin" />
                  ) : (
                    <ExternalLink aria-hidden className="size-3.5" />
                  )}
                  Verbinden
                </button>
              </li>
            );
          })}
        </ul>
      )}

      <section className="mt-4 flex items-center gap-3 rounded-[var(--radius)] border border-border p-4">
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-medium">Claude Credentials importieren</h3>
          <p className="mt-0.5 text-xs text-muted-foreground">
            Falls Claude bereits lokal eingerichtet ist, kannst du die vorhandenen Zugangsdaten direkt
            übernehmen.
          </p>
        </div>
        <button
          type="button"
          disabled={busy === IMPORT_BUSY}
          onClick={() => void importClaude()}
          className={buttonClass}
        >
          {busy === IMPORT_BUSY ? (
            <LoaderCircle aria-hidden className="size-3.5 animate-spin" />
          ) : (
            <Download aria-hidden className="size-3.5" />
          )}
          Importieren
        </button>
      </section>

      <p className="mt-4 text-xs text-muted-foreground/70">
        Abmelden wird im aktuellen Backend noch nicht allgemein angeboten und bleibt deshalb hier absichtlich
        außen vor.
      </p>
    </div>
  );
}
