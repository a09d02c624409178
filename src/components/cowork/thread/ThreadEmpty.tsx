import { BrandMark } from "../../brand/BrandMark";
import { RotatingSlogan } from "../../brand/RotatingSlogan";

const CARDS = [
  ["New session", "Starte eine frische Unterhaltung"],
  ["Agent task", "Lass Hintergrundarbeit autonom laufen"],
  ["Git review", "Prüfe Diffs und stage Commits bewusst"],
  ["Lorekeep", "Durchsuche gelerntes Wissen und Muster"],
] as const;

/** The thread without an active session. */
export function ThreadEmpty() {
  return (
    <section
      data-component="thread-empty"
      aria-label="Thread"
      className="flex h-full items-center justify-center overflow-y-auto p-6"
    >
      <div className="flex w-full max-w-[42rem] flex-col items-center gap-4 text-center">
        <BrandMark size="lg" label strap="Command Center" animated />
        <p className="text-[11px] tracking-[0.3em] text-muted-foreground uppercase">
          Velmora, Command Center
        </p>
        <h1 className="text-3xl leading-tight" style={{ fontFamily: "var(--font-display)" }}>
          Software, die sich liest,
          <em className="text-velmora-accent"> als wäre sie geschrieben worden.</em>
        </h1>
        <p className="text-sm text-muted-foreground">
          Wähle links eine Session oder starte eine neue Arbeitsfläche.
        </p>
        <RotatingSlogan className="min-h-5 text-xs" />
        <div className="mt-2 grid w-full grid-cols-2 gap-3 text-left">
          {CARDS.map(([label, hint]) => (
            <div key={label} className="rounded-[var(--radius)] border border-border bg-card p-3">
              <p className="text-sm font-medium">{label}</p>
              <p className="text-xs text-muted-foreground">{hint}</p>
            </div>
          ))}
        </div>
      </div>
    </section>
  );
}
