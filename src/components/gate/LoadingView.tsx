import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { commands, events, type InitStep } from "../../bindings";
import { useTranslation } from "../../i18n";
import { Channel, isDesktop } from "../../lib/native/core";
import { applyAppearance } from "../../lib/theme";
import { BrandMark } from "../brand/BrandMark";

type Phase = InitStep["phase"];

function percent(value: unknown): number {
  const number = typeof value === "number" && Number.isFinite(value) ? value : 0;
  return Math.min(100, Math.max(0, number));
}

/**
 * The page of the shell's loading window while the sidecar migrates a new database: it
 * follows the migration and the start-up phases and tells the shell once when it may close.
 */
export function LoadingView() {
  const { t } = useTranslation();
  const [phase, setPhase] = useState<Phase>("server_waiting");
  const [progress, setProgress] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  // Kept across a remount of the same view, so the shell hears "complete" only once.
  const completed = useRef(false);

  useLayoutEffect(() => applyAppearance(), []);

  useEffect(() => {
    if (!isDesktop()) return;
    let gone = false;
    const complete = () => {
      if (completed.current) return;
      completed.current = true;
      events.loadingWindowComplete
        .emit(null)
        .catch((error) => console.error("Could not tell the shell", error));
    };

    const stopProgress = events.sqliteMigrationProgress
      .listen(({ payload }) => {
        if (!gone) setProgress(payload.type === "Done" ? 100 : percent(payload.value));
      })
      .catch((error) => {
        console.error("Could not follow the migration", error);
        return () => {};
      });

    const steps = new Channel<InitStep>((step) => {
      if (gone) return;
      setPhase(step.phase);
      if (step.phase === "done") {
        setProgress(100);
        complete();
      }
    });
    commands.awaitInitialization(steps).then(complete, (error: unknown) => {
      if (!gone) setFailure(String(error));
      complete();
    });

    return () => {
      gone = true;
      steps.close();
      void stopProgress.then((stop) => stop());
    };
  }, []);

  const status =
    phase === "done"
      ? t("desktop.loading.status.done")
      : phase === "sqlite_waiting"
        ? t("desktop.loading.status.migrating")
        : t("desktop.loading.status.initial");
  const detail = failure ?? (phase === "sqlite_waiting" ? t("desktop.loading.status.waiting") : "");

  return (
    <div className="flex h-full flex-col items-center justify-center gap-5 p-10 text-center">
      <BrandMark size="md" animated={phase !== "done"} />
      <div className="space-y-1">
        <p role="status" className="text-sm font-medium">
          {status}
        </p>
        <p className="min-h-5 text-xs text-muted-foreground">{detail}</p>
      </div>
      <div
        role="progressbar"
        aria-label={t("desktop.loading.progressAria")}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={progress}
        className="h-1.5 w-full max-w-xs overflow-hidden rounded-full bg-border"
      >
        <div
          className="h-full bg-velmora-accent transition-[width] duration-300"
          style={{ width: `${progress}%` }}
        />
      </div>
    </div>
  );
}
