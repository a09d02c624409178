// The knowledge panel of the tab "Neural": the active character, the memory's entries by type,
// a form to remember more, and the system prompt the sidecar builds from it.
import { Brain, Plus, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { gateway, type KnowledgeEntry, type KnowledgeRemember } from "../../../lib/gateway";
import { cn } from "../../../lib/utils";
import { sendWindowEvent, WINDOW_EVENTS } from "../../../lib/windowEvents";
import { characterFor } from "../../character/characters";
import { IconButton } from "../../ui/IconButton";
import { EntryList } from "./EntryList";
import { countByType } from "./knowledgeEntries";
import { PromptPreview } from "./PromptPreview";

const REMEMBER_TYPES: readonly [KnowledgeRemember, string][] = [
  ["decision", "Entscheidung"],
  ["preference", "Präferenz"],
  ["todo", "Todo"],
  ["error", "Fehler"],
];

function Card({ eyebrow, children, action }: { eyebrow: string; children: ReactNode; action?: ReactNode }) {
  return (
    <section className="rounded-xl border border-border bg-card p-3 text-card-foreground">
      <div className="mb-2 flex items-center justify-between gap-2">
        <h3 className="text-[10px] font-semibold tracking-[0.18em] text-muted-foreground uppercase">
          {eyebrow}
        </h3>
        {action}
      </div>
      {children}
    </section>
  );
}

export function NeuralPanel() {
  const [entries, setEntries] = useState<KnowledgeEntry[]>([]);
  const [prompt, setPrompt] = useState("");
  const [characterID, setCharacterID] = useState("standard");
  const [text, setText] = useState("");
  const [type, setType] = useState<KnowledgeRemember>("decision");
  // The panel's first showing starts a refresh.
  const [loading, setLoading] = useState(true);
  // Each refresh takes a number; only the newest may store what it read.
  const latest = useRef(0);
  const mounted = useRef(true);
  const remembering = useRef(false);

  const load = useCallback(() => {
    const ticket = ++latest.current;
    return Promise.allSettled([
      gateway.knowledge.list(),
      gateway.knowledge.systemPrompt(),
      gateway.config.get(),
    ]).then(([list, systemPrompt, config]) => {
      if (!mounted.current || ticket !== latest.current) return;
      // Each part that answered is stored, so one failing request does not blank the others.
      if (list.status === "fulfilled") setEntries(list.value);
      if (systemPrompt.status === "fulfilled") setPrompt(systemPrompt.value);
      if (config.status === "fulfilled") {
        const character = config.value.character;
        setCharacterID(typeof character === "string" ? character : "standard");
      }
      setLoading(false);
    });
  }, []);

  const refresh = useCallback(() => {
    setLoading(true);
    return load();
  }, [load]);

  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  const remember = async () => {
    const trimmed = text.trim();
    if (!trimmed || remembering.current) return;
    remembering.current = true;
    try {
      await gateway.knowledge.remember(trimmed, type);
      if (!mounted.current) return;
      setText("");
      void refresh();
    } catch {
      // The text stays in its field.
    } finally {
      remembering.current = false;
    }
  };

  const forget = async (entry: KnowledgeEntry) => {
    let message: string;
    try {
      message = await gateway.knowledge.forget({ id: entry.id, text: entry.text });
    } catch {
      return;
    }
    if (message.startsWith("Kein passender")) {
      toast.error(message);
      return;
    }
    toast.success(message || "Eintrag entfernt.");
    if (mounted.current) void refresh();
  };

  const character = characterFor(characterID);
  const counts = countByType(entries);

  return (
    <div
      className="flex h-full flex-col gap-3 overflow-y-auto p-3 text-sm"
      data-panel="Neural"
      data-row-scroller=""
    >
      <Card eyebrow="Aktiver Charakter">
        <div className="flex items-center gap-3">
          <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-velmora-accent/15 text-velmora-accent">
            <Brain aria-hidden className="size-4" />
          </span>
          <div className="min-w-0 flex-1">
            <p className="font-medium">{character.name}</p>
            <p className="truncate text-xs text-muted-foreground">{character.description}</p>
          </div>
          <button
            type="button"
            onClick={() => sendWindowEvent(WINDOW_EVENTS.characterOpen)}
            className="shrink-0 rounded-md border border-border px-2 py-1 text-xs hover:bg-accent"
          >
            Charakter wechseln
          </button>
        </div>
      </Card>

      <Card
        eyebrow="Lorekeep-Status"
        action={
          <IconButton
            label="Neu laden"
            onClick={() => void refresh()}
            className="rounded p-1 text-muted-foreground hover:text-foreground"
          >
            <RefreshCw aria-hidden className={cn("size-3.5", loading && "animate-spin")} />
          </IconButton>
        }
      >
        <div className="flex flex-wrap gap-1.5 text-xs">
          <span className="rounded-full bg-velmora-accent/15 px-2 py-0.5">{entries.length} Einträge</span>
          {counts.map(([kind, count]) => (
            <span key={kind} className="rounded-full border border-border px-2 py-0.5">
              {`${kind}: ${count}`}
            </span>
          ))}
        </div>
      </Card>

      <Card eyebrow="Merken">
        <div className="flex flex-col gap-2">
          <select
            aria-label="Typ"
            value={type}
            onChange={(event) => setType(event.target.value as KnowledgeRemember)}
            className="rounded-md border border-input bg-background px-2 py-1 text-xs"
          >
            {REMEMBER_TYPES.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
          <textarea
            value={text}
            onChange={(event) => setText(event.target.value)}
            placeholder="Was soll Velmora langfristig behalten?"
            rows={3}
            className="resize-y rounded-md border border-input bg-background px-2 py-1.5 text-xs"
          />
          <button
            type="button"
            onClick={() => void remember()}
            className="flex items-center justify-center gap-1.5 rounded-md bg-velmora-accent px-3 py-1.5 text-xs font-medium text-velmora-accent-foreground hover:opacity-90"
          >
            <Plus aria-hidden className="size-3.5" />
            Eintrag speichern
          </button>
        </div>
      </Card>

      <Card eyebrow="System-Prompt-Vorschau">
        {prompt ? (
          <PromptPreview prompt={prompt} />
        ) : (
          <p className="text-xs text-muted-foreground">Noch keine Vorschau geladen.</p>
        )}
      </Card>

      <Card eyebrow="Wissenseinträge">
        {entries.length === 0 ? (
          <p className="text-xs text-muted-foreground">Noch keine Einträge vorhanden.</p>
        ) : (
          <EntryList entries={entries} onForget={(entry) => void forget(entry)} />
        )}
      </Card>
    </div>
  );
}
