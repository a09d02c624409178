import { LoaderCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { cn } from "../../lib/utils";
import { BrandMark } from "../brand/BrandMark";
import "../motion.css";
import { RotatingSlogan } from "../brand/RotatingSlogan";

// The line follows the time since the view appeared, not the sidecar's real progress.
const STEPS = [
  { from: 0, text: "Starting engine…" },
  { from: 1_500, text: "Connecting to sidecar…" },
  { from: 4_000, text: "Running database migrations…" },
  { from: 8_000, text: "Almost ready…" },
];

/** The waiting view of the health gate. */
export function SidecarNotReady() {
  const [step, setStep] = useState(0);

  useEffect(() => {
    const timers = STEPS.slice(1).map(({ from }, index) => setTimeout(() => setStep(index + 1), from));
    return () => timers.forEach(clearTimeout);
  }, []);

  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="flex w-full max-w-sm flex-col items-center gap-4 rounded-[var(--radius)] border border-border bg-card px-8 py-10 text-center text-card-foreground shadow-sm">
        <span className="relative">
          <BrandMark size="lg" animated />
          <LoaderCircle
            aria-hidden
            className="absolute -right-1 -bottom-1 size-5 animate-spin text-velmora-accent"
          />
        </span>
        <div>
          <p className="text-xl font-semibold">Velmora</p>
          <p className="text-[10px] tracking-[0.32em] text-muted-foreground uppercase">Command Center</p>
        </div>
        <RotatingSlogan className="min-h-5 text-xs" />
        <p role="status" className="velmora-pulse text-xs text-muted-foreground">
          {STEPS[step].text}
        </p>
        <div className="flex gap-1.5" aria-hidden>
          {STEPS.map(({ from }, index) => (
            <span
              key={from}
              data-lit={index <= step}
              className={cn("h-1 w-6 rounded-full", index <= step ? "bg-velmora-accent" : "bg-border")}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
