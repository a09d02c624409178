// What the info tab and the about page show of the running application: its facts from the
// shell, the platform it runs on, and whether the sidecar answers, with its version.
import { useEffect, useState } from "react";
import { gateway } from "./gateway";
import { runtimeMeta, type RuntimeMeta } from "./runtime";

export type SidecarStatus = "checking" | "online" | "offline";

export interface RuntimeFacts {
  meta: RuntimeMeta;
  sidecar: SidecarStatus;
  /** Empty when the sidecar gives none or does not answer. */
  sidecarVersion: string;
}

/** The platform's name from a web view's user-agent text; else its first `fallbackLength` characters. */
export function platformName(userAgent: string, fallbackLength = 32): string {
  if (userAgent.includes("Mac OS X")) return "macOS";
  if (userAgent.includes("Windows")) return "Windows";
  if (userAgent.includes("Linux")) return "Linux";
  return userAgent.slice(0, fallbackLength);
}

/** Read once when the component mounts; answers after it has gone are dropped. */
export function useRuntimeFacts(): RuntimeFacts {
  const [meta, setMeta] = useState<RuntimeMeta>({});
  const [sidecar, setSidecar] = useState<Omit<RuntimeFacts, "meta">>({
    sidecar: "checking",
    sidecarVersion: "",
  });

  useEffect(() => {
    let gone = false;
    void runtimeMeta().then((value) => {
      if (!gone) setMeta(value);
    });
    gateway.global.health().then(
      (health) => {
        if (!gone)
          setSidecar({
            sidecar: "online",
            sidecarVersion: typeof health?.version === "string" ? health.version : "",
          });
      },
      () => {
        if (!gone) setSidecar({ sidecar: "offline", sidecarVersion: "" });
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  return { meta, ...sidecar };
}
