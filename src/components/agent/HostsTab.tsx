import { Server, Trash2 } from "lucide-react";
import { gateway, type Host } from "../../lib/gateway";
import { hostAddress } from "./format";
import { EmptyState, LoadingLine, RefreshButton, UnavailableButton } from "./parts";
import { useListLoad } from "./useListLoad";

const readHosts = (signal: AbortSignal) => gateway.agent.listHosts({ signal });

function HostRow({ host }: { host: Host }) {
  return (
    <li className="rounded-[var(--radius)] border border-border p-2.5">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <p className="text-xs font-medium">{host.name}</p>
          <p className="mt-0.5 font-mono text-[11px] break-all text-muted-foreground">{hostAddress(host)}</p>
        </div>
        <UnavailableButton title="Test connection (not yet available)">Test</UnavailableButton>
        <UnavailableButton title="Remove host (not yet available)" className="border-0 px-1">
          <Trash2 aria-hidden className="size-3" />
          <span className="sr-only">Remove</span>
        </UnavailableButton>
      </div>
      <div className="mt-2 flex gap-2 opacity-60">
        <input
          disabled
          aria-label="Remote command"
          placeholder="Remote command… (exec not yet available)"
          className="min-w-0 flex-1 rounded-[calc(var(--radius)-4px)] border border-border bg-background px-2 py-1 font-mono text-[11px]"
        />
        <button
          type="button"
          disabled
          className="rounded-[calc(var(--radius)-4px)] border border-border px-2 py-1 text-[11px]"
        >
          Run
        </button>
      </div>
    </li>
  );
}

export function HostsTab() {
  const { items: hosts, loading, refresh } = useListLoad(readHosts);
  return (
    <div>
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <h3 className="text-xs font-semibold">SSH Hosts</h3>
          <p className="text-[11px] text-muted-foreground">
            Remote targets available to agent tasks and watchers.
          </p>
        </div>
        <UnavailableButton title="Add host (not yet available)">+ Add host</UnavailableButton>
        <RefreshButton onClick={() => void refresh()} />
      </div>
      {hosts.length === 0 ? (
        loading ? (
          <LoadingLine />
        ) : (
          <EmptyState
            icon={Server}
            title="No hosts configured."
            hint="Hosts are defined in the velmora config file and exposed via the sidecar API."
          />
        )
      ) : (
        <ul className="mt-3 flex flex-col gap-2">
          {hosts.map((host, index) => (
            <HostRow key={host.id || index} host={host} />
          ))}
        </ul>
      )}
    </div>
  );
}
