// The screen-capture panel. On this platform the shell refuses every capture, so the panel
// shows that refusal; with an image it offers a preview to copy, save or send. Loaded on first
// use.
import { AppWindow, Camera, Expand, LoaderCircle, Monitor } from "lucide-react";
import { useState, type ComponentType } from "react";
import { toast } from "sonner";
import { commands } from "../../bindings";
import { cn } from "../../lib/utils";

type Mode = "fullscreen" | "area" | "window";

const MODES: { mode: Mode; label: string; tooltip: string; Icon: ComponentType<{ className?: string }> }[] = [
  { mode: "fullscreen", label: "Full Screen", tooltip: "Capture the entire display", Icon: Monitor },
  { mode: "area", label: "Select Area", tooltip: "Drag to select a region", Icon: Expand },
  { mode: "window", label: "Window", tooltip: "Click a window to capture", Icon: AppWindow },
];

const NOT_WIRED = "Send to Chat: wire onSendToChat prop in Layout wave";

interface Props {
  onSendToChat?: (dataUrl: string, filename: string) => void;
  className?: string;
}

const screenshotName = () => `screenshot-${Date.now()}.png`;

function PreviewAction({ label, onClick }: { label: string; onClick(): void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="rounded px-2 py-0.5 text-[11px] text-muted-foreground hover:bg-muted hover:text-foreground"
    >
      {label}
    </button>
  );
}

export function ScreenCapture({ onSendToChat, className }: Props) {
  const [screenshot, setScreenshot] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [capturing, setCapturing] = useState<Mode | null>(null);

  const capture = async (mode: Mode) => {
    setLoading(true);
    setCapturing(mode);
    try {
      setScreenshot(await commands.captureScreen(mode));
    } catch (error) {
      const text = String(error);
      const lower = text.toLowerCase();
      if (lower.includes("cancel")) toast.info("Screenshot cancelled");
      else if (lower.includes("only supported on macos"))
        toast.error("Screen capture is only supported on macOS");
      else toast.error(`Screenshot failed: ${text}. Check Screen Recording permission in System Settings.`);
    } finally {
      setLoading(false);
      setCapturing(null);
    }
  };

  const copy = async () => {
    if (!screenshot) return;
    try {
      const blob = await (await fetch(screenshot)).blob();
      await navigator.clipboard.write([new ClipboardItem({ [blob.type]: blob })]);
      toast.success("Screenshot copied to clipboard");
    } catch {
      toast.error("Could not copy to clipboard");
    }
  };

  const save = () => {
    if (!screenshot) return;
    const link = document.createElement("a");
    link.href = screenshot;
    link.download = screenshotName();
    link.click();
  };

  const send = () => {
    if (!screenshot) return;
    if (!onSendToChat) {
      toast.info(NOT_WIRED);
      return;
    }
    onSendToChat(screenshot, screenshotName());
    toast.success("Screenshot sent to chat");
  };

  return (
    <div className={cn("flex h-full flex-col gap-3 overflow-auto p-4", className)} data-panel="Screen">
      <div className="flex items-center gap-2">
        <Camera aria-hidden className="size-4 text-velmora-accent" />
        <h2 className="text-sm font-semibold">Capture Screen</h2>
      </div>
      <p className="text-xs text-muted-foreground">
        Capture your screen and send it to the AI for analysis. macOS only.
      </p>
      <div className="grid grid-cols-3 gap-2">
        {MODES.map(({ mode, label, tooltip, Icon }) => (
          <button
            key={mode}
            type="button"
            title={tooltip}
            disabled={loading}
            onClick={() => void capture(mode)}
            className="flex flex-col items-center gap-1 rounded-md border border-border p-2 text-[11px] hover:bg-muted disabled:opacity-50"
          >
            {capturing === mode ? (
              <LoaderCircle aria-hidden className="size-4 animate-spin" />
            ) : (
              <Icon aria-hidden className="size-4" />
            )}
            {label}
          </button>
        ))}
      </div>
      {screenshot && (
        <div className="flex flex-col gap-2">
          <div className="flex items-center justify-between">
            <span className="text-xs font-medium">Preview</span>
            <div className="flex gap-1">
              <PreviewAction label="Copy" onClick={() => void copy()} />
              <PreviewAction label="Save" onClick={save} />
              <PreviewAction label="Discard" onClick={() => setScreenshot(null)} />
            </div>
          </div>
          <img
            src={screenshot}
            alt="Screenshot preview"
            className="max-w-full rounded border border-border object-contain"
          />
          <button
            type="button"
            onClick={send}
            className="w-full rounded-md bg-velmora-accent px-3 py-1.5 text-xs text-velmora-accent-foreground"
          >
            Send to Chat &amp; Analyse
          </button>
        </div>
      )}
    </div>
  );
}
