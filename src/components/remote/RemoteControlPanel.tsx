// Starts and stops the sidecar's remote-control service and shows its address, pairing code
// and a QR code of the address. Loaded on first use of the tab "Remote".
import { CheckCheck, Copy, Globe, Loader2, Radio, Wifi } from "lucide-react";
import { QRCodeSVG } from "qrcode.react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { gateway, type RemoteStatus } from "../../lib/gateway";
import { cn } from "../../lib/utils";
import { IconButton } from "../ui/IconButton";

type Mode = "local" | "remote";

const COPIED_MS = 2_000;
/** How often the status is read again while the service runs: a pairing code is single use. */
export const STATUS_POLL_MS = 3_000;
const STOPPED: RemoteStatus = { running: false };

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

function CopyButton({ value }: { value: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
    } catch {
      toast.error("Could not copy to clipboard");
      return;
    }
    // A second press while the check shows does not extend it.
    if (timer.current) return;
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  };
  return (
    <IconButton
      label="Copy to clipboard"
      onClick={() => void copy()}
      className="shrink-0 rounded p-1 text-muted-foreground hover:bg-velmora-accent/10 hover:text-foreground"
    >
      {copied ? (
        <CheckCheck className="size-3.5 text-emerald-500" aria-label="Copied" />
      ) : (
        <Copy className="size-3.5" aria-hidden />
      )}
    </IconButton>
  );
}

function ModeChoice(props: {
  value: Mode;
  chosen: Mode;
  label: string;
  hint: string;
  icon: ReactNode;
  onChoose(mode: Mode): void;
}) {
  const active = props.value === props.chosen;
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={() => props.onChoose(props.value)}
      className={cn(
        "flex flex-1 flex-col items-start gap-1 rounded-md border p-2 text-left text-xs",
        active ? "border-velmora-accent bg-velmora-accent/10" : "border-border hover:bg-velmora-accent/5",
      )}
    >
      <span className="flex items-center gap-1.5 font-medium">
        {props.icon}
        {props.label}
      </span>
      <span className="text-[11px] text-muted-foreground">{props.hint}</span>
    </button>
  );
}

function Header({ running }: { running: boolean }) {
  return (
    <div className="flex items-start justify-between gap-2">
      <div>
        <h2 className="text-sm font-semibold">Remote Control</h2>
        <p className="text-xs text-muted-foreground">
          Access the full Velmora interface from your phone or another device.
        </p>
      </div>
      <span className="flex shrink-0 items-center gap-1.5 text-xs">
        <span className={cn("size-2 rounded-full", running ? "bg-emerald-500" : "bg-muted-foreground/50")} />
        <span className={running ? "text-emerald-500" : "text-muted-foreground"}>
          {running ? "Active" : "Inactive"}
        </span>
      </span>
    </div>
  );
}

/** The panel as a paired device sees it: it uses the service, which only the computer runs. */
function ManagedOnComputer() {
  return (
    <div data-panel="Remote" className="flex flex-col gap-4 p-3 text-sm">
      <Header running />
      <div className="flex flex-col items-center gap-1 rounded-md border border-border px-3 py-6 text-center text-xs text-muted-foreground">
        <Radio className="mb-1 size-5 text-velmora-accent" aria-hidden />
        <span className="text-foreground">Remote access is managed on the computer.</span>
        <span>This device is connected through it. Start, stop and pair devices there.</span>
      </div>
    </div>
  );
}

export function RemoteControlPanel() {
  const [mode, setMode] = useState<Mode>("local");
  const [status, setStatus] = useState<RemoteStatus>(STOPPED);
  const [loading, setLoading] = useState(true);
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const mounted = useRef(true);
  // Bumped by every start and stop, so that a poll that was out meanwhile is dropped.
  const generation = useRef(0);

  const apply = (next: RemoteStatus) => {
    setStatus(next);
    if (next.mode === "local" || next.mode === "remote") setMode(next.mode);
  };

  useEffect(() => {
    mounted.current = true;
    gateway.remote
      .status()
      .then((next) => {
        if (mounted.current) apply(next);
      })
      .catch(() => {})
      .finally(() => {
        if (mounted.current) setLoading(false);
      });
    return () => {
      mounted.current = false;
    };
  }, []);

  // While the service runs the code shown must be the one a device can use now: a device that
  // paired used it up, and it lives only ten minutes.
  const polling = status.running === true && !status.pairedDevice;
  useEffect(() => {
    if (!polling) return;
    const timer = setInterval(() => {
      const mine = generation.current;
      gateway.remote
        .status()
        .then((next) => {
          // Only the status: the mode chosen meanwhile is for the next start.
          if (mounted.current && mine === generation.current) setStatus(next);
        })
        .catch(() => {});
    }, STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [polling]);

  const start = async () => {
    generation.current++;
    setStarting(true);
    const chosen = mode;
    try {
      await gateway.remote.start(chosen);
      try {
        const next = await gateway.remote.status();
        if (mounted.current) apply(next);
      } catch {
        // The service runs although its status could not be read: show it with its Stop button.
        if (mounted.current) setStatus({ running: true, mode: chosen });
      }
      toast.success(`Remote control started (${chosen})`);
    } catch (error) {
      toast.error(`Failed to start: ${message(error)}`);
    } finally {
      if (mounted.current) setStarting(false);
    }
  };

  const stop = async () => {
    setStopping(true);
    try {
      await gateway.remote.stop();
      generation.current++;
      if (mounted.current) setStatus(STOPPED);
      toast.success("Remote control stopped");
    } catch (error) {
      toast.error(`Failed to stop: ${message(error)}`);
    } finally {
      if (mounted.current) setStopping(false);
    }
  };

  const running = status.running === true;
  if (status.pairedDevice) return <ManagedOnComputer />;

  return (
    <div data-panel="Remote" className="flex flex-col gap-4 p-3 text-sm">
      <Header running={running} />

      <div className="flex flex-col gap-2">
        <span className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">
          Access mode
        </span>
        <div className="flex gap-2">
          <ModeChoice
            value="local"
            chosen={mode}
            label="Local (LAN)"
            hint="Devices on the same network"
            icon={<Wifi className="size-3.5" aria-hidden />}
            onChoose={setMode}
          />
          <ModeChoice
            value="remote"
            chosen={mode}
            label="Remote (Tailscale)"
            hint="Access from anywhere via Tailnet"
            icon={<Globe className="size-3.5" aria-hidden />}
            onChoose={setMode}
          />
        </div>
        {mode === "remote" && (
          <p className="text-[11px] text-muted-foreground">
            Requires Tailscale installed and connected on this machine.
          </p>
        )}
      </div>

      {running && status.url ? (
        <section
          aria-label="Active session"
          className="flex flex-col gap-3 rounded-md border border-border p-3"
        >
          <span className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">
            Active session
          </span>
          <div className="flex items-start gap-2">
            <Radio className="mt-0.5 size-3.5 shrink-0 text-velmora-accent" aria-hidden />
            <span className="min-w-0 flex-1 font-mono text-xs break-all" data-testid="remote-url">
              {status.url}
            </span>
            <CopyButton value={status.url} />
          </div>
          {status.pairingCode && (
            <div className="flex items-center gap-2 text-xs">
              <span>
                Pairing code:{" "}
                <span className="font-mono font-bold" data-testid="remote-pairing-code">
                  {status.pairingCode}
                </span>
              </span>
              <CopyButton value={status.pairingCode} />
            </div>
          )}
          <div className="flex flex-col items-center gap-2">
            <div className="rounded-md bg-white p-2" data-testid="remote-qr">
              <QRCodeSVG
                value={status.url}
                size={160}
                level="M"
                marginSize={0}
                fgColor="#09090b"
                bgColor="#ffffff"
                title={status.url}
              />
            </div>
            <span className="text-[11px] text-muted-foreground">Scan with your phone to open Velmora</span>
          </div>
        </section>
      ) : loading ? (
        <div className="flex justify-center py-6" aria-label="Loading">
          <Loader2 className="size-5 animate-spin text-muted-foreground" aria-hidden />
        </div>
      ) : (
        <div className="flex flex-col items-center gap-1 rounded-md border border-dashed border-border px-3 py-6 text-center text-xs text-muted-foreground">
          <Radio className="mb-1 size-5" aria-hidden />
          <span>Remote control is not running.</span>
          <span>Start it to generate a QR code.</span>
        </div>
      )}

      {running ? (
        <button
          type="button"
          disabled={stopping}
          onClick={() => void stop()}
          className="flex w-full items-center justify-center gap-2 rounded-md bg-red-600 px-3 py-2 text-xs font-medium text-white hover:bg-red-700 disabled:opacity-60"
        >
          {stopping ? (
            <>
              <Loader2 className="size-3.5 animate-spin" aria-hidden />
              Stopping…
            </>
          ) : (
            "Stop Remote Control"
          )}
        </button>
      ) : (
        <button
          type="button"
          disabled={starting}
          onClick={() => void start()}
          className="flex w-full items-center justify-center gap-2 rounded-md bg-velmora-accent px-3 py-2 text-xs font-medium text-velmora-accent-foreground hover:opacity-90 disabled:opacity-60"
        >
          {starting ? (
            <>
              <Loader2 className="size-3.5 animate-spin" aria-hidden />
              Starting…
            </>
          ) : (
            `Start (${mode})`
          )}
        </button>
      )}

      <p className="text-[11px] text-muted-foreground">
        Note: sidecar routes <code className="font-mono">/rc/*</code> are pending implementation.
      </p>
    </div>
  );
}
