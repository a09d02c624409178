// The layout's wait for the sidecar: health checks with growing pauses until one succeeds or
// too many have failed.
import { useCallback, useEffect, useState } from "react";
import { gateway } from "../../lib/gateway";

export type SidecarState = "checking" | "ready" | "unavailable";

/** Failed checks after which the sidecar counts as unavailable. */
export const MAX_FAILED_CHECKS = 30;

/** The pause after the `failures`-th failed check. */
export function pauseAfter(failures: number): number {
  return Math.min(500 * failures, 3_000);
}

export function useHealthGate(): { state: SidecarState; retry: () => void } {
  const [state, setState] = useState<SidecarState>("checking");
  const [round, setRound] = useState(0);

  useEffect(() => {
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let failures = 0;
    const check = async () => {
      try {
        await gateway.global.health();
        if (!gone) setState("ready");
      } catch {
        if (gone) return;
        failures += 1;
        if (failures >= MAX_FAILED_CHECKS) setState("unavailable");
        else timer = setTimeout(check, pauseAfter(failures));
      }
    };
    void check();
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [round]);

  const retry = useCallback(() => {
    setState("checking");
    setRound((value) => value + 1);
  }, []);

  return { state, retry };
}
