import { Eye } from "lucide-react";
import { gateway, type Watcher } from "../../lib/gateway";
import { cn, relativeTime } from "../../lib/utils";
import { EmptyState, LoadingLine, RefreshButton, UnavailableButton } from "./parts";
import { useListLoad } from "./useListLoad";

const readWatchers = (signal: AbortSignal) => gateway.agent.listWatchers({ signal });

function WatcherRow({ watcher }: { watcher: Watcher }) {
  return (
    <li className="flex items-start gap-2 rounded-[var(--radius)] border border-border p-2.5">
      <div className="min-w-0 flex-1">
        <p className="flex items-center gap-2 text-xs font-medium">
          <span className="min-w-0 truncate">{watcher.description || watcher.path}</span>
          <span
            className={cn(
              "rounded-full px-1.5 py-0.5 text-[10px] font-normal",
              watcher.enabled
                ? "bg-green-500/15 text-green-600 dark:text-green-400"
                : "bg-muted text-muted-foreground",
            )}
          >
            {watcher.enabled ? "enabled" : "disabled"}
          </span>
        </p>
        <p className="mt-1 font-mono text-[11px] break-all text-muted-foreground">{watcher.path}</p>
        {watcher.last_triggered ? (
          <p className="mt-1 text-[11px] text-muted-foreground">
            Last triggered: {relativeTime(watcher.last_triggered)}
          </p>
        ) : null}
      </div>
      <UnavailableButton title="Test watcher (not yet available)">Test</UnavailableButton>
    </li>
  );
}

export function WatchersTab() {
  const { items: watchers, loading, refresh } = useListLoad(readWatchers);
  return (
    <div>
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <h3 className="text-xs font-semibold">Watchers</h3>
          <p className="text-[11px] text-muted-foreground">
            Automated monitors that trigger agent tasks when conditions are met.
          </p>
        </div>
        <UnavailableButton title="Add watcher (not yet available)">+ Add watcher</UnavailableButton>
        <RefreshButton onClick={() => void refresh()} />
      </div>
      {watchers.length === 0 ? (
        loading ? (
          <LoadingLine />
        ) : (
          <EmptyState
            icon={Eye}
            title="No watchers configured."
            hint="Watchers are defined in the velmora config file."
          />
        )
      ) : (
        <ul className="mt-3 flex flex-col gap-2">
          {watchers.map((watcher, index) => (
            <WatcherRow key={watcher.id || index} watcher={watcher} />
          ))}
        </ul>
      )}
    </div>
  );
}
