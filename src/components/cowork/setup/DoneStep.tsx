import { Eyebrow } from "./parts";

export function DoneStep() {
  return (
    <div className="flex flex-col gap-4">
      <Eyebrow>Fertig</Eyebrow>
      <div className="rounded-xl border border-border bg-muted/30 p-4">
        <p className="font-medium">Velmora ist bereit.</p>
        <p className="mt-1 text-sm text-muted-foreground">
          Theme, Charakter und Projekt werden jetzt in ihre echten Zielsysteme geschrieben. Danach landest du
          direkt in der Desktop-v4-Oberfläche.
        </p>
      </div>
    </div>
  );
}
