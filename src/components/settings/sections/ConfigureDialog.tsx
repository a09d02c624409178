import { Eye, EyeOff } from "lucide-react";
import { Dialog } from "radix-ui";
import { useState } from "react";
import { toast } from "sonner";
import { gateway, type ConfigInfo } from "../../../lib/gateway";
import { providerSaveBody, storedOptions, type ProviderDef } from "./providers";

interface Props {
  def: ProviderDef;
  /** The configuration as the section last loaded it, for the fields' first texts. */
  config: ConfigInfo;
  onClose(): void;
  onSaved(): void;
}

const fieldClass =
  "w-full rounded-[calc(var(--radius)-4px)] border border-border bg-card px-2.5 py-1.5 text-sm outline-none focus:border-velmora-accent";

/** One provider's key and base URL, over the settings dialog; Escape or a press beside it cancels. */
export function ConfigureDialog({ def, config, onClose, onSaved }: Props) {
  const stored = storedOptions(config, def.id);
  const storedKey = typeof stored.apiKey === "string" ? stored.apiKey : "";
  const storedBase = typeof stored.baseURL === "string" ? stored.baseURL : "";
  const [key, setKey] = useState(storedKey);
  const [keyTouched, setKeyTouched] = useState(false);
  const [baseUrl, setBaseUrl] = useState(storedBase || def.defaultBaseUrl || "");
  const [baseUrlTouched, setBaseUrlTouched] = useState(false);
  const [shown, setShown] = useState(false);
  const [saving, setSaving] = useState(false);
  // A stored key is never revealed: the control works once the field was emptied.
  const [revealable, setRevealable] = useState(storedKey === "");

  const save = async () => {
    setSaving(true);
    try {
      const fresh = await gateway.config.get();
      await gateway.config.update(providerSaveBody(fresh, def, { key, keyTouched, baseUrl, baseUrlTouched }));
      toast.success(`${def.name} gespeichert`);
      onSaved();
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[210] bg-black/30" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[211] w-[420px] max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 rounded-[var(--radius)] border border-border bg-background p-5 text-foreground shadow-2xl"
        >
          <Dialog.Title className="mb-4 text-sm font-semibold">Configure {def.name}</Dialog.Title>
          <form
            onSubmit={(event) => {
              event.preventDefault();
              if (!saving) void save();
            }}
          >
            <label className="mb-1 block text-xs font-medium" htmlFor={`velmora-key-${def.id}`}>
              API Key
            </label>
            <div className="relative mb-3">
              <input
                id={`velmora-key-${def.id}`}
                type={shown && revealable ? "text" : "password"}
                autoComplete="off"
                spellCheck={false}
                placeholder={def.placeholder}
                value={key}
                onChange={(event) => {
                  setKey(event.target.value);
                  setKeyTouched(true);
                  if (event.target.value === "") setRevealable(true);
                }}
                className={`${fieldClass} pr-9`}
              />
              <button
                type="button"
                aria-label={shown && revealable ? "Hide key" : "Show key"}
                onClick={() => {
                  if (revealable) setShown((value) => !value);
                }}
                className="absolute top-1/2 right-2 -translate-y-1/2 text-muted-foreground hover:text-foreground"
              >
                {shown && revealable ? (
                  <EyeOff aria-hidden className="size-4" />
                ) : (
                  <Eye aria-hidden className="size-4" />
                )}
              </button>
            </div>
            {def.hasBaseUrl && (
              <>
                <label className="mb-1 block text-xs font-medium" htmlFor={`velmora-base-${def.id}`}>
                  Base URL
                </label>
                <input
                  id={`velmora-base-${def.id}`}
                  type="text"
                  autoComplete="off"
                  spellCheck={false}
                  placeholder={def.defaultBaseUrl}
                  value={baseUrl}
                  onChange={(event) => {
                    setBaseUrl(event.target.value);
                    setBaseUrlTouched(true);
                  }}
                  className={fieldClass}
                />
                {def.id === "openai" && (
                  <p className="mt-1 text-xs text-muted-foreground">
                    Für Hermes-/OpenAI-kompatible Endpunkte hier die alternative `baseURL` eintragen.
                  </p>
                )}
              </>
            )}
            <div className="mt-5 flex justify-end gap-2">
              <Dialog.Close asChild>
                <button
                  type="button"
                  className="rounded-[calc(var(--radius)-4px)] px-3 py-1.5 text-sm hover:bg-muted"
                >
                  Abbrechen
                </button>
              </Dialog.Close>
              <button
                type="submit"
                disabled={saving}
                className="rounded-[calc(var(--radius)-4px)] bg-velmora-accent px-3 py-1.5 text-sm text-velmora-accent-foreground disabled:opacity-60"
              >
                {saving ? "Speichere…" : "Speichern"}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
