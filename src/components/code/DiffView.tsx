// The git mode of the code panel: changes with staging by click, a commit form, the history and
// a plain coloured diff.
import { GitBranch, LoaderCircle, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import {
  gitCommit,
  gitDiff,
  gitLog,
  gitStage,
  gitStatus,
  type GitCommitInfo,
  type GitStatus,
} from "../../lib/code";
import { cn } from "../../lib/utils";
import { IconButton } from "../ui/IconButton";
import { ChangeList } from "./ChangeList";
import { diffLineClass } from "./diffLines";

type View = "changes" | "history";

function DiffText({ text }: { text: string }) {
  if (!text) {
    return <p className="p-4 text-xs text-neutral-400">No diff loaded — switch to History tab to load.</p>;
  }
  return (
    <pre
      aria-label="Diff"
      className="p-3 font-mono text-[11px] leading-relaxed break-all whitespace-pre-wrap"
    >
      {text.split("\n").map((line, index) => (
        <div key={index} className={diffLineClass(line)}>
          {line || "\u00a0"}
        </div>
      ))}
    </pre>
  );
}

function readState(repoPath: string): Promise<[GitStatus, GitCommitInfo[]]> {
  return Promise.all([gitStatus(repoPath), gitLog(repoPath, 20)]);
}

interface ViewButtonProps {
  label: string;
  pressed: boolean;
  onClick(): void;
}

function ViewButton({ label, pressed, onClick }: ViewButtonProps) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      onClick={onClick}
      className={cn(
        "flex-1 rounded px-2 py-0.5 text-[11px]",
        pressed ? "bg-muted text-foreground" : "text-muted-foreground hover:text-foreground",
      )}
    >
      {label}
    </button>
  );
}

/** The git mode for one repository; the panel makes a new one for another repository. */
export function DiffView({ repoPath }: { repoPath: string }) {
  const [status, setStatus] = useState<GitStatus | null>(null);
  const [commits, setCommits] = useState<GitCommitInfo[]>([]);
  const [message, setMessage] = useState("");
  // The first refresh starts at mount.
  const [loading, setLoading] = useState(true);
  const [diff, setDiff] = useState("");
  const [view, setView] = useState<View>("changes");
  const committing = useRef(false);

  const show = useCallback(([nextStatus, nextCommits]: [GitStatus, GitCommitInfo[]]) => {
    setStatus(nextStatus);
    setCommits(Array.isArray(nextCommits) ? nextCommits : []);
    setLoading(false);
  }, []);

  useEffect(() => {
    let gone = false;
    void readState(repoPath).then((state) => {
      if (!gone) show(state);
    });
    return () => {
      gone = true;
    };
  }, [repoPath, show]);

  // Refreshes may overlap; the last to end wins.
  const refresh = async () => {
    setLoading(true);
    show(await readState(repoPath));
  };

  const showHistory = async () => {
    setView("history");
    setDiff(await gitDiff(repoPath));
  };

  const stage = async (path: string) => {
    try {
      await gitStage([path], repoPath);
    } catch (error) {
      toast.error(`Stage failed: ${String(error)}`);
      return;
    }
    await refresh();
  };

  // One commit at a time: a second Enter while one runs (or refreshes) does nothing.
  const commit = async () => {
    if (committing.current) return;
    if (message.trim() === "") {
      toast.error("Enter a commit message");
      return;
    }
    committing.current = true;
    try {
      try {
        await gitCommit(message, repoPath);
      } catch (error) {
        toast.error(`Commit failed: ${String(error)}`);
        return;
      }
      setMessage("");
      await refresh();
      toast.success("Committed");
    } finally {
      committing.current = false;
    }
  };

  return (
    <div className="flex h-full">
      <div className="flex w-64 shrink-0 flex-col border-r border-border">
        <div className="flex items-center gap-1.5 border-b border-border px-2 py-1.5">
          <GitBranch aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />
          <span aria-label="Branch" className="min-w-0 flex-1 truncate font-mono text-[11px]">
            {status ? status.branch : "…"}
          </span>
          <IconButton
            label="Refresh"
            disabled={loading}
            onClick={() => void refresh()}
            className="rounded p-1 hover:bg-muted disabled:opacity-50"
          >
            {loading ? (
              <LoaderCircle aria-hidden className="size-3 animate-spin" />
            ) : (
              <RefreshCw aria-hidden className="size-3" />
            )}
          </IconButton>
        </div>
        <div className="flex gap-1 border-b border-border p-1">
          <ViewButton
            label="Changes"
            pressed={view === "changes"}
            onClick={() => {
              setView("changes");
              void refresh();
            }}
          />
          <ViewButton label="History" pressed={view === "history"} onClick={() => void showHistory()} />
        </div>
        {view === "changes" ? (
          <>
            <div className="min-h-0 flex-1 overflow-auto py-1" data-row-scroller="">
              {status && <ChangeList status={status} onStage={(path) => void stage(path)} />}
            </div>
            <div className="flex gap-1 border-t border-border p-1.5">
              <input
                value={message}
                onChange={(event) => setMessage(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                    event.preventDefault();
                    void commit();
                  }
                }}
                placeholder="Commit message…"
                aria-label="Commit message"
                className="min-w-0 flex-1 rounded border border-input bg-background px-2 py-1 text-xs"
              />
              <button
                type="button"
                onClick={() => void commit()}
                disabled={message.trim() === ""}
                className="rounded bg-velmora-accent px-2 py-1 text-xs text-velmora-accent-foreground disabled:opacity-50"
              >
                Commit
              </button>
            </div>
          </>
        ) : (
          <div className="min-h-0 flex-1 overflow-auto">
            {commits.length === 0 ? (
              <p className="p-3 text-xs text-muted-foreground">No commits yet</p>
            ) : (
              <ol aria-label="History">
                {commits.map((commit, index) => (
                  <li key={`${commit?.hash ?? ""}-${index}`} className="border-b border-border px-2 py-1.5">
                    <div className="flex items-baseline gap-2">
                      <span className="shrink-0 font-mono text-[10px] text-velmora-accent">
                        {String(commit?.hash ?? "").slice(0, 7)}
                      </span>
                      <span className="truncate text-xs">{commit?.message ?? ""}</span>
                    </div>
                    <div className="text-[10px] text-muted-foreground">{commit?.author ?? ""}</div>
                  </li>
                ))}
              </ol>
            )}
          </div>
        )}
      </div>
      <div className="min-w-0 flex-1 overflow-auto bg-[#0d1117]">
        <DiffText text={diff} />
      </div>
    </div>
  );
}
