import { Activity, Cpu, DollarSign } from "lucide-react";
import { useEffect, useState } from "react";
import { gateway } from "../lib/gateway";
import { runtimeMeta } from "../lib/runtime";
import { useChatRuntime } from "../lib/store";
import { cn } from "../lib/utils";
import { onWindowEvent, sendWindowEvent, WINDOW_EVENTS } from "../lib/windowEvents";
import { getStoredCharacterID, isValidCharacterID, type CharacterID } from "./character/characters";
import "./motion.css";
import { applicationText, capitalise } from "./statusText";

type Health = "checking" | "ok" | "error";

/** Pause between the end of one health check and the start of the next. */
const HEALTH_INTERVAL_MS = 10_000;

const HEALTH_VIEW: Record<Health, { text: string; dot: string }> = {
  checking: { text: "Connecting…", dot: "bg-amber-500 velmora-pulse" },
  ok: { text: "Connected", dot: "bg-emerald-500" },
  error: { text: "Sidecar offline", dot: "bg-red-500" },
};

/** Sidecar health, chosen model, AI character and versions at the foot of the layout. */
export function StatusBar() {
  const [health, setHealth] = useState<Health>("checking");
  const [sidecarVersion, setSidecarVersion] = useState("");
  const [appText, setAppText] = useState("");
  const [character, setCharacter] = useState<CharacterID>(getStoredCharacterID);
  const mode = useChatRuntime((state) => state.mode);
  const provider = useChatRuntime((state) => state.provider);
  const model = useChatRuntime((state) => state.model);

  useEffect(() => {
    let gone = false;
    // A choice announced before the start-up lookup answers is newer than that answer.
    let changed = false;
    gateway.config.get().then(
      (config) => {
        if (!gone && !changed && isValidCharacterID(config.character)) setCharacter(config.character);
      },
      () => {},
    );
    void runtimeMeta().then((meta) => {
      if (!gone) setAppText(applicationText(meta));
    });
    const stopListening = onWindowEvent(WINDOW_EVENTS.characterChanged, (detail) => {
      const id = (detail as { id?: unknown } | null)?.id;
      if (!isValidCharacterID(id)) return;
      changed = true;
      setCharacter(id);
    });
    return () => {
      gone = true;
      stopListening();
    };
  }, []);

  useEffect(() => {
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = async () => {
      try {
        const answer = await gateway.global.health();
        if (gone) return;
        setHealth("ok");
        setSidecarVersion(typeof answer.version === "string" ? answer.version : "");
      } catch {
        if (gone) return;
        setHealth("error");
        setSidecarVersion("");
      }
      timer = setTimeout(check, HEALTH_INTERVAL_MS);
    };
    void check();
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, []);

  const view = HEALTH_VIEW[health];
  return (
    <footer
      aria-label="Status bar"
      className="flex h-7 shrink-0 items-center justify-between gap-3 overflow-hidden border-t border-border bg-sidebar px-3 text-[11px] whitespace-nowrap text-muted-foreground select-none"
    >
      {/* Both halves clip what does not fit, so that a narrow window never draws one over the other. */}
      <div className="flex min-w-0 items-center gap-3 overflow-hidden">
        <span className="flex shrink-0 items-center gap-1.5" data-health={health}>
          <span aria-hidden className={cn("size-2 rounded-full", view.dot)} />
          {view.text}
        </span>
        {provider && model && (
          <span className="flex min-w-0 items-center gap-1 truncate">
            <Cpu aria-hidden className="size-3 shrink-0" />
            {`${mode} · ${provider}/${model}`}
          </span>
        )}
      </div>
      <div className="flex min-w-0 items-center gap-3 overflow-hidden [&>*]:shrink-0">
        <button
          type="button"
          title="Switch AI character"
          onClick={() => sendWindowEvent(WINDOW_EVENTS.characterOpen)}
          className="rounded border border-border px-1.5 leading-4 hover:bg-velmora-accent/10 hover:text-foreground"
        >
          ◈ {capitalise(character)}
        </button>
        <span className="flex items-center gap-1">
          <Activity aria-hidden className="size-3" />
          {appText || "Velmora"}
        </span>
        {sidecarVersion && <span>Sidecar {sidecarVersion}</span>}
        <span className="flex items-center gap-0.5" title="Cost">
          <DollarSign aria-hidden className="size-3" />–
        </span>
      </div>
    </footer>
  );
}
