// The setup wizard: six steps that end by writing the theme, the character, the project and,
// when asked for, the Telegram bridge where each belongs. Open on first run and on "setup.open".
import { Dialog } from "radix-ui";
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { gateway } from "../../../lib/gateway";
import { useAppStore, useProjectStore } from "../../../lib/store";
import { readTheme, saveTheme, themes, type Theme } from "../../../lib/theme";
import { cn } from "../../../lib/utils";
import { onWindowEvent, sendWindowEvent, WINDOW_EVENTS } from "../../../lib/windowEvents";
import { BrandMark } from "../../brand/BrandMark";
import {
  CHARACTERS,
  isValidCharacterID,
  storeCharacterID,
  type CharacterID,
} from "../../character/characters";
import { pickFolder, projectName } from "../sidebar/projectFolder";

const STEPS = ["welcome", "provider", "project", "theme", "telegram", "done"] as const;
type Step = (typeof STEPS)[number];

const eyebrowClass = "text-[10px] font-semibold tracking-[0.22em] text-muted-foreground uppercase";
const chosenClass = "border-velmora-accent bg-velmora-accent/8";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function Eyebrow({ children }: { children: string }) {
  return <p className={eyebrowClass}>{children}</p>;
}

export function SetupWizard() {
  const setupCompleted = useAppStore((state) => state.setupCompleted);
  const wizardOpen = useAppStore((state) => state.wizardOpen);
  const visible = !setupCompleted || wizardOpen;

  const [step, setStep] = useState<Step>("welcome");
  const [providers, setProviders] = useState<string[]>([]);
  const [projectPath, setProjectPath] = useState("");
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [character, setCharacter] = useState<CharacterID>("standard");
  const [telegram, setTelegram] = useState(false);
  const [token, setToken] = useState("");
  const [chatId, setChatId] = useState("");
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);
  // Only the newest provider ask stores its answer; a character the user picked beats a late
  // lookup of the stored one.
  const providerAsk = useRef(0);
  const characterPicked = useRef(false);

  useEffect(
    () => onWindowEvent(WINDOW_EVENTS.setupOpen, () => useAppStore.getState().setWizardOpen(true)),
    [],
  );

  const askProviders = useCallback(() => {
    const ticket = ++providerAsk.current;
    gateway.provider
      .catalog()
      .then(
        (catalog) =>
          catalog.providers.filter((provider) => provider.connected).map((provider) => provider.name),
        () => [],
      )
      .then((names) => {
        if (ticket === providerAsk.current) setProviders(names);
      });
  }, []);

  useEffect(() => {
    if (!visible) return;
    let gone = false;
    const asks = providerAsk;
    characterPicked.current = false;
    askProviders();
    gateway.config.get().then(
      (config) => {
        if (!gone && !characterPicked.current && isValidCharacterID(config.character)) {
          setCharacter(config.character);
        }
      },
      () => {},
    );
    return () => {
      gone = true;
      // An answer that arrives after the wizard closed or unmounted is dropped.
      asks.current++;
    };
  }, [visible, askProviders]);

  // On a first start the opening ask may run while the sidecar still migrates: ask again here.
  useEffect(() => {
    if (visible && step === "provider") askProviders();
  }, [visible, step, askProviders]);

  const chooseCharacter = (id: CharacterID) => {
    characterPicked.current = true;
    setCharacter(id);
  };

  const chooseFolder = async () => {
    try {
      const path = await pickFolder();
      if (path) setProjectPath(path);
    } catch {
      // A failed picker keeps the earlier choice.
    }
  };

  const finish = async () => {
    busy.current = true;
    setSaving(true);
    try {
      saveTheme(theme);
      await gateway.config.update({ character });
      // The status bar and the picker show the new character at once.
      storeCharacterID(character);
      sendWindowEvent(WINDOW_EVENTS.characterChanged, { id: character });
      if (projectPath)
        useProjectStore.getState().addProject({ path: projectPath, name: projectName(projectPath) });
      if (telegram && token.trim() && chatId.trim())
        await gateway.telegram.start(token.trim(), chatId.trim());
      useAppStore.getState().setSetupCompleted(true);
      toast.success("Velmora ist eingerichtet.");
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };

  const next = () => {
    if (busy.current) return;
    if (step === "project" && !projectPath) {
      toast.error("Bitte wähle einen Projektordner aus.");
      return;
    }
    if (step === "done") {
      void finish();
      return;
    }
    setStep(STEPS[STEPS.indexOf(step) + 1]);
  };

  const back = () => setStep(STEPS[Math.max(0, STEPS.indexOf(step) - 1)]);

  const skip = () => useAppStore.getState().setSetupCompleted(true);

  const index = STEPS.indexOf(step);

  return (
    <Dialog.Root open={visible}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[200] bg-background/92 backdrop-blur-md" />
        <Dialog.Content
          aria-describedby={undefined}
          data-step={step}
          // Only its own buttons close the wizard.
          onEscapeKeyDown={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
          className="fixed inset-0 z-[200] flex items-center justify-center overflow-y-auto p-4 outline-none"
        >
          <div className="w-full max-w-[48rem] rounded-[28px] border border-border bg-card text-card-foreground shadow-[0_40px_80px_-40px_hsl(var(--foreground)/0.6)]">
            <header className="flex items-start justify-between gap-4 border-b border-border px-8 py-6">
              <div className="flex items-center gap-4">
                <BrandMark size="lg" animated />
                <div>
                  <Eyebrow>Velmora Setup</Eyebrow>
                  <Dialog.Title className="mt-1 text-xl font-semibold">
                    Command Center einrichten
                  </Dialog.Title>
                </div>
              </div>
              <button
                type="button"
                onClick={skip}
                className="rounded-md px-3 py-1.5 text-sm text-muted-foreground hover:bg-accent hover:text-foreground"
              >
                Später
              </button>
            </header>

            <div className="min-h-[18rem] px-8 py-6">
              {step === "welcome" && (
                <div className="flex flex-col gap-4">
                  <Eyebrow>Willkommen</Eyebrow>
                  <h2 className="text-3xl leading-tight" style={{ fontFamily: "var(--font-display)" }}>
                    Software, die sich liest,
                    <em className="text-velmora-accent"> als wäre sie geschrieben worden.</em>
                  </h2>
                  <p className="text-sm text-muted-foreground">
                    Wir verbinden jetzt deinen Anbieter, wählen ein Projekt, setzen Stil und bringen dich in
                    einen Zustand, der nicht nur gut aussieht, sondern wirklich mit dem Backend spricht.
                  </p>
                </div>
              )}

              {step === "provider" && (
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
                        Noch kein Provider verbunden. Du kannst im nächsten Schritt trotzdem weitermachen und
                        später unter „Settings → Providers/OAuth“ nachziehen.
                      </div>
                    )}
                  </div>
                </div>
              )}

              {step === "project" && (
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
                      {projectPath || (
                        <span className="text-muted-foreground">Noch kein Projekt gewählt</span>
                      )}
                    </div>
                  </div>
                </div>
              )}

              {step === "theme" && (
                <div className="flex flex-col gap-4">
                  <Eyebrow>Theme & Charakter</Eyebrow>
                  <div className="grid grid-cols-2 gap-2">
                    {themes.map((card) => (
                      <button
                        key={card.id}
                        type="button"
                        aria-pressed={card.id === theme}
                        onClick={() => setTheme(card.id)}
                        className={cn(
                          "flex flex-col gap-1 rounded-xl border p-3 text-left",
                          card.id === theme ? chosenClass : "border-border hover:bg-accent/40",
                        )}
                      >
                        <span className="flex items-center justify-between">
                          <BrandMark size="xs" static />
                          <span className="text-[10px] tracking-wide text-muted-foreground uppercase">
                            {card.tone}
                          </span>
                        </span>
                        <span className="text-sm font-medium">{card.name}</span>
                        <span className="text-xs text-muted-foreground">{card.note}</span>
                      </button>
                    ))}
                  </div>
                  <div className="grid grid-cols-3 gap-2">
                    {CHARACTERS.map((entry) => (
                      <button
                        key={entry.id}
                        type="button"
                        aria-pressed={entry.id === character}
                        onClick={() => chooseCharacter(entry.id)}
                        className={cn(
                          "flex flex-col gap-0.5 rounded-xl border p-3 text-left",
                          entry.id === character ? chosenClass : "border-border hover:bg-accent/40",
                        )}
                      >
                        <span className="text-sm font-medium">{entry.name}</span>
                        <span className="text-xs text-muted-foreground">{entry.description}</span>
                      </button>
                    ))}
                  </div>
                </div>
              )}

              {step === "telegram" && (
                <div className="flex flex-col gap-4">
                  <Eyebrow>Telegram optional</Eyebrow>
                  <label className="flex items-center gap-2 text-sm">
                    <input
                      type="checkbox"
                      checked={telegram}
                      onChange={(event) => setTelegram(event.target.checked)}
                      className="accent-[hsl(var(--velmora-accent))]"
                    />
                    Telegram-Bridge direkt mitstarten
                  </label>
                  <div className="grid grid-cols-2 gap-2">
                    <input
                      type="password"
                      value={token}
                      onChange={(event) => setToken(event.target.value)}
                      placeholder="Bot Token"
                      autoComplete="off"
                      className="rounded-md border border-input bg-background px-3 py-1.5 text-sm"
                    />
                    <input
                      type="text"
                      value={chatId}
                      onChange={(event) => setChatId(event.target.value)}
                      placeholder="Chat-ID"
                      className="rounded-md border border-input bg-background px-3 py-1.5 text-sm"
                    />
                  </div>
                  <p className="text-xs text-muted-foreground">
                    Wenn du das leer lässt, kannst du Telegram später jederzeit in den Einstellungen
                    verbinden.
                  </p>
                </div>
              )}

              {step === "done" && (
                <div className="flex flex-col gap-4">
                  <Eyebrow>Fertig</Eyebrow>
                  <div className="rounded-xl border border-border bg-muted/30 p-4">
                    <p className="font-medium">Velmora ist bereit.</p>
                    <p className="mt-1 text-sm text-muted-foreground">
                      Theme, Charakter und Projekt werden jetzt in ihre echten Zielsysteme geschrieben. Danach
                      landest du direkt in der Desktop-v4-Oberfläche.
                    </p>
                  </div>
                </div>
              )}
            </div>

            <footer className="flex items-center justify-between gap-4 border-t border-border px-8 py-5">
              <div className="flex items-center gap-1.5" aria-hidden>
                {STEPS.map((id, position) => (
                  <span
                    key={id}
                    className={cn(
                      "h-2 rounded-full transition-all",
                      position === index ? "w-8 bg-velmora-accent" : "w-2 bg-border",
                    )}
                  />
                ))}
              </div>
              <div className="flex items-center gap-2">
                {index > 0 && (
                  <button
                    type="button"
                    onClick={back}
                    className="rounded-md border border-border px-4 py-1.5 text-sm hover:bg-accent"
                  >
                    Zurück
                  </button>
                )}
                <button
                  type="button"
                  onClick={next}
                  disabled={saving}
                  className="rounded-md bg-velmora-accent px-4 py-1.5 text-sm font-medium text-velmora-accent-foreground hover:opacity-90 disabled:opacity-60"
                >
                  {saving ? "Speichere…" : step === "done" ? "Fertig" : "Weiter"}
                </button>
              </div>
            </footer>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
