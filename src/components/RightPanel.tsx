import { lazy, Suspense, type ReactNode } from "react";
import { cn } from "../lib/utils";
import { AgentPanel } from "./agent/AgentPanel";
import { CodePanel } from "./code/CodePanel";
import { ErrorBoundary } from "./ErrorBoundary";
import { InfoTab } from "./InfoTab";
import { NeuralPanel } from "./cowork/knowledge/NeuralPanel";
import { RIGHT_TABS } from "./rightTabs";

// The heavier panels come in their own chunks, fetched the first time their tab is shown.
const TerminalPanel = lazy(() =>
  import("./terminal/TerminalPanel").then((m) => ({ default: m.TerminalPanel })),
);
const FileExplorer = lazy(() => import("./explorer/FileExplorer").then((m) => ({ default: m.FileExplorer })));
const ScreenCapture = lazy(() =>
  import("./capture/ScreenCapture").then((m) => ({ default: m.ScreenCapture })),
);
const RemoteControlPanel = lazy(() =>
  import("./remote/RemoteControlPanel").then((m) => ({ default: m.RemoteControlPanel })),
);

function OnDemand({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Suspense fallback={<p className="p-4 text-xs text-muted-foreground">{label} loading…</p>}>
      {children}
    </Suspense>
  );
}

function TabContent({ tab }: { tab: string }) {
  switch (tab) {
    case "Agent":
      return <AgentPanel />;
    case "Git":
      return <CodePanel />;
    case "Neural":
      return <NeuralPanel />;
    case "Info":
      return <InfoTab />;
    case "Terminal":
      return (
        <OnDemand label="Terminal">
          <TerminalPanel />
        </OnDemand>
      );
    case "Files":
      return (
        <OnDemand label="File Explorer">
          <FileExplorer />
        </OnDemand>
      );
    case "Screen":
      return (
        <OnDemand label="Screen Capture">
          <ScreenCapture />
        </OnDemand>
      );
    case "Remote":
      return (
        <OnDemand label="Remote Control">
          <RemoteControlPanel />
        </OnDemand>
      );
    default:
      return null;
  }
}

interface Props {
  /** A `RightTab`, or any other id, which shows an empty panel. */
  tab: string;
  onSelect(tab: string): void;
}

/** The tab row and the one panel of the selected tab; the others do not exist meanwhile. */
export function RightPanel({ tab, onSelect }: Props) {
  return (
    <div className="flex h-full flex-col">
      <div
        role="tablist"
        aria-label="Right panel"
        className="flex shrink-0 overflow-x-auto border-b border-border px-1 select-none [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
      >
        {RIGHT_TABS.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={id === tab}
            onClick={() => onSelect(id)}
            className={cn(
              "border-b-2 border-transparent px-1.5 py-1.5 text-[11px] whitespace-nowrap",
              id === tab
                ? "border-velmora-accent text-foreground"
                : "text-muted-foreground hover:text-foreground",
            )}
          >
            {id}
          </button>
        ))}
      </div>
      <div
        role="tabpanel"
        aria-label={tab}
        className={cn("min-h-0 flex-1", tab === "Terminal" ? "" : "overflow-auto")}
      >
        <ErrorBoundary>
          <TabContent key={tab} tab={tab} />
        </ErrorBoundary>
      </div>
    </div>
  );
}
