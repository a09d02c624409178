// The setup wizard: six steps, one file each, that end by writing the theme, the character, the
// project and, when asked for, the Telegram bridge where each belongs. Open on first run and on
// "setup.open".
import { Dialog } from "radix-ui";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { gateway } from "../../../lib/gateway";
import { useAppStore, useProjectStore } from "../../../lib/store";
import { saveTheme } from "../../../lib/theme";
import { cn } from "../../../lib/utils";
import { onWindowEvent, sendWindowEvent, WINDOW_EVENTS } from "../../../lib/windowEvents";
import { BrandMark } from "../../brand/BrandMark";
import { storeCharacterID } from "../../character/characters";
import { projectName } from "../sidebar/projectFolder";
import { DoneStep } from "./DoneStep";
import { Eyebrow } from "./parts";
import { ProjectStep } from "./ProjectStep";
import { ProviderStep } from "./ProviderStep";
import { TelegramStep } from "./TelegramStep";
import { ThemeStep } from "./ThemeStep";
import { useConnectedProviders } from "./useConnectedProviders";
import { useSetupChoices } from "./useSetupChoices";
import { WelcomeStep } from "./WelcomeStep";

const STEPS = ["welcome", "provider", "project", "theme", "telegram", "done"] as const;
type Step = (typeof STEPS)[number];

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function SetupWizard() {
  const setupCompleted = useAppStore((state) => state.setupCompleted);
  const wizardOpen = useAppStore((state) => state.wizardOpen);
  const visible = !setupCompleted || wizardOpen;

  const [step, setStep] = useState<Step>("welcome");
  const providers = useConnectedProviders(visible, step === "provider");
  const { choices, choose, chooseCharacter } = useSetupChoices(visible);
  const { projectPath, theme, character, telegram, token, chatId } = choices;
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);

  useEffect(
    () => onWindowEvent(WINDOW_EVENTS.setupOpen, () => useAppStore.getState().setWizardOpen(true)),
    [],
  );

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
              {step === "welcome" && <WelcomeStep />}
              {step === "provider" && <ProviderStep providers={providers} />}
              {step === "project" && (
                <ProjectStep projectPath={projectPath} onChoose={(path) => choose({ projectPath: path })} />
              )}
              {step === "theme" && (
                <ThemeStep
                  theme={theme}
                  character={character}
                  onTheme={(next) => choose({ theme: next })}
                  onCharacter={chooseCharacter}
                />
              )}
              {step === "telegram" && (
                <TelegramStep telegram={telegram} token={token} chatId={chatId} onChange={choose} />
              )}
              {step === "done" && <DoneStep />}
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
