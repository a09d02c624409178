import { Eyebrow } from "./parts";

/** `providers`: the names of the providers the sidecar has connected. */
export function ProviderStep({ providers }: { providers: string[] }) {
  return (
    <div className="flex flex-col gap-4">
      <Eyebrow>Provider verbinden</Eyebrow>
      <p className="text-sm text-muted-foreground">
        Bereits verbundene Anbieter werden live aus dem Sidecar gelesen. Weitere Schlüssel und
        OAuth-Verbindungen kannst du danach in den Einstellungen ergänzen.
      </p>
      <div className="grid grid-cols-2 gap-2" aria-label="Verbundene Anbieter">
        {providers.length ? (
          providers.map((name) => (
            <div
              key={name}
              className="rounded-xl border border-emerald-500/30 bg-emerald-500/8 px-3 py-2 text-sm"
            >
              {name}
            </div>
          ))
        ) : (
          <div className="col-span-2 rounded-xl border border-border px-3 py-2 text-sm text-muted-foreground">
            Noch kein Provider verbunden. Du kannst im nächsten Schritt trotzdem weitermachen und später unter
            „Settings → Providers/OAuth“ nachziehen.
          </div>
        )}
      </div>
    </div>
  );
}
