import { pickFolder } from "../sidebar/projectFolder";
import { Eyebrow } from "./parts";

interface Props {
  projectPath: string;
  onChoose(path: string): void;
}

export function ProjectStep({ projectPath, onChoose }: Props) {
  const chooseFolder = async () => {
    try {
      const path = await pickFolder();
      if (path) onChoose(path);
    } catch {
      // A failed picker keeps the earlier choice.
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <Eyebrow>Projektordner</Eyebrow>
      <p className="text-sm text-muted-foreground">
        Öffne den Hauptordner, zu dem deine Sessions standardmäßig gehören sollen.
      </p>
      <div className="flex items-center gap-2">
        <button
          type="button"
          onClick={() => void chooseFolder()}
          className="shrink-0 rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent"
        >
          Ordner auswählen
        </button>
        <div
          aria-label="Projektordner"
          className="min-w-0 flex-1 truncate rounded-md border border-input bg-background px-3 py-1.5 text-sm"
        >
          {projectPath || <span className="text-muted-foreground">Noch kein Projekt gewählt</span>}
        </div>
      </div>
    </div>
  );
}
