import { BookOpen, Bug, ExternalLink, MessagesSquare, RefreshCw, type LucideIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import { links } from "../../../lib/links";
import { openUrl } from "../../../lib/native/opener";
import { platformName, useRuntimeFacts, type SidecarStatus } from "../../../lib/runtimeFacts";
import { runUpdater, UPDATER_ENABLED } from "../../../lib/updater";
import { cn } from "../../../lib/utils";
import { BrandMark } from "../../brand/BrandMark";
import "../../motion.css";

// The name of the desktop shell's web-view framework, whose version the shell reports.
const FRAMEWORK_NAME = "Shell";
const FALLBACK_NAME = "Velmora Desktop Commander";

const LINKS: readonly { label: string; icon: LucideIcon; url: string }[] = [
  { label: "Documentation", icon: BookOpen, url: links.documentation },
  { label: "Discord Community", icon: MessagesSquare, url: links.discord },
  { label: "Report an Issue", icon: Bug, url: links.newIssue("bug_report.yml") },
];

/** Opens an outside page in the system's browser, else in a new window of the page. */
async function openLink(url: string): Promise<void> {
  try {
    await openUrl(url);
  } catch {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

function InfoRow({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 border-b border-border/60 py-1.5 text-sm last:border-b-0">
      <span className="text-muted-foreground">{label}</span>
      <span className="font-mono text-xs break-all">{value}</span>
    </div>
  );
}

function SidecarBadge({ status }: { status: SidecarStatus }) {
  if (status === "checking") return <span className="text-muted-foreground">checking…</span>;
  const online = status === "online";
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1.5",
        online ? "text-emerald-600 dark:text-emerald-400" : "text-destructive",
      )}
    >
      <span
        aria-hidden
        className={cn("size-1.5 rounded-full", online ? "velmora-pulse bg-emerald-500" : "bg-destructive")}
      />
      {status}
    </span>
  );
}

function Heading({ children }: { children: string }) {
  return (
    <h3 className="mt-5 mb-2 text-[0.65rem] font-medium tracking-wider text-muted-foreground uppercase">
      {children}
    </h3>
  );
}

/** Who the application is, what it runs on, its sidecar, outside resources and the update check. */
export function AboutSection() {
  const { meta, sidecar: status, sidecarVersion } = useRuntimeFacts();
  const [platform] = useState(() => platformName(navigator.userAgent, 48));
  const [running, setRunning] = useState(false);

  const checkForUpdates = async () => {
    setRunning(true);
    try {
      await runUpdater({ alertOnFail: true });
    } catch {
      // The flow reports its outcomes itself.
    } finally {
      setRunning(false);
    }
  };

  const dash = (value: string | undefined) => value || "—";

  return (
    <div>
      <header className="mb-5">
        <h2 className="text-base font-semibold">About</h2>
        <p className="mt-0.5 text-sm text-muted-foreground">Version information and useful links.</p>
      </header>

      <div className="flex items-center gap-4 rounded-[var(--radius)] border border-border bg-card p-4">
        <BrandMark size="md" static />
        <div>
          <div className="text-base font-semibold">{meta.name || FALLBACK_NAME}</div>
          <div className="mt-1 flex items-center gap-2 text-xs">
            {meta.version && (
              <span className="rounded bg-velmora-accent/15 px-1.5 py-0.5 font-mono text-velmora-accent">
                v{meta.version}
              </span>
            )}
            {meta.framework && (
              <span className="text-muted-foreground">
                {FRAMEWORK_NAME} {meta.framework}
              </span>
            )}
          </div>
        </div>
      </div>

      <Heading>Build Info</Heading>
      <div>
        <InfoRow label="App" value={dash(meta.name)} />
        <InfoRow label="Version" value={dash(meta.version)} />
        <InfoRow label="Identifier" value={dash(meta.identifier)} />
        <InfoRow label={FRAMEWORK_NAME} value={dash(meta.framework)} />
        <InfoRow label="Platform" value={dash(platform)} />
        <InfoRow label="Sidecar Version" value={dash(sidecarVersion)} />
        <InfoRow label="Sidecar" value={<SidecarBadge status={status} />} />
      </div>

      <Heading>Resources</Heading>
      <div className="flex flex-col gap-1.5">
        {LINKS.map((link) => (
          <button
            key={link.label}
            type="button"
            onClick={() => void openLink(link.url)}
            className="flex w-full items-center gap-2 rounded-[calc(var(--radius)-4px)] border border-border px-3 py-2 text-left text-sm hover:bg-muted"
          >
            <link.icon aria-hidden className="size-4 text-muted-foreground" />
            <span className="flex-1">{link.label}</span>
            <ExternalLink aria-hidden className="size-3 text-muted-foreground/60" />
          </button>
        ))}
      </div>

      <Heading>Updates</Heading>
      <button
        type="button"
        disabled={!UPDATER_ENABLED || running}
        title={UPDATER_ENABLED ? "Check for updates" : "Updates are disabled in this build"}
        onClick={() => void checkForUpdates()}
        className="inline-flex items-center gap-2 rounded-[calc(var(--radius)-4px)] border border-border px-3 py-2 text-sm hover:bg-muted disabled:cursor-not-allowed disabled:opacity-50"
      >
        <RefreshCw aria-hidden className={cn("size-4", running && "animate-spin")} />
        {running ? "Checking…" : "Check for Updates"}
        {!UPDATER_ENABLED && <span className="text-xs text-muted-foreground/70">(disabled)</span>}
      </button>
    </div>
  );
}
