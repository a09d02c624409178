import { Eyebrow } from "./parts";

export function WelcomeStep() {
  return (
    <div className="flex flex-col gap-4">
      <Eyebrow>Willkommen</Eyebrow>
      <h2 className="text-3xl leading-tight" style={{ fontFamily: "var(--font-display)" }}>
        Software, die sich liest,
        <em className="text-velmora-accent"> als wäre sie geschrieben worden.</em>
      </h2>
      <p className="text-sm text-muted-foreground">
        Wir verbinden jetzt deinen Anbieter, wählen ein Projekt, setzen Stil und bringen dich in einen
        Zustand, der nicht nur gut aussieht, sondern wirklich mit dem Backend spricht.
      </p>
    </div>
  );
}
