import { useEffect, useState } from "react";
import { gateway } from "../lib/gateway";
import { runtimeMeta, type RuntimeMeta } from "../lib/runtime";
import { platformName } from "./platform";

/** The build facts of the running application and its sidecar. */
export function InfoTab() {
  const [meta, setMeta] = useState<RuntimeMeta>({});
  const [sidecar, setSidecar] = useState("—");

  useEffect(() => {
    let gone = false;
    void runtimeMeta().then((value) => {
      if (!gone) setMeta(value);
    });
    gateway.global.health().then(
      (health) => {
        if (!gone)
          setSidecar(typeof health.version === "string" && health.version ? health.version : "online");
      },
      () => {
        if (!gone) setSidecar("offline");
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const rows: [string, string][] = [
    ["App", meta.name ?? "Velmora"],
    ["Version", meta.version ?? "—"],
    ["Platform", platformName(navigator.userAgent)],
    ["Shell", meta.framework ?? "—"],
    ["UI", "React 19 · Vite 8"],
    ["Sidecar", sidecar],
  ];

  return (
    <div className="p-4">
      <h2 className="mb-3 text-sm font-semibold">Build Info</h2>
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1.5 text-xs">
        {rows.map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="text-muted-foreground">{label}</dt>
            <dd className="font-mono break-all">{value}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
