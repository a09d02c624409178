import { platformName, useRuntimeFacts } from "../lib/runtimeFacts";

/** The build facts of the running application and its sidecar. */
export function InfoTab() {
  const { meta, sidecar: status, sidecarVersion } = useRuntimeFacts();
  const sidecar = status === "checking" ? "—" : status === "online" ? sidecarVersion || "online" : "offline";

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
