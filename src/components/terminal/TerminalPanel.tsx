// The terminal: a shell on the machine through the sidecar's pseudo-terminal, or its
// line-based fallback. Loaded on first use of the tab "Terminal".
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { ChevronRight, Eraser, SquareTerminal } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { cn } from "../../lib/utils";
import { IconButton } from "../ui/IconButton";
import { TerminalSession, type SessionState } from "./session";

const EMULATOR_OPTIONS: ITerminalOptions = {
  fontFamily: '"Cascadia Code", "Fira Code", "JetBrains Mono", Menlo, monospace',
  fontSize: 12,
  lineHeight: 1.4,
  cursorBlink: true,
  scrollback: 2000,
  allowTransparency: true,
  theme: {
    background: "#0d1117",
    foreground: "#e6edf3",
    cursor: "#58a6ff",
    selectionBackground: "#264f7840",
    black: "#0d1117",
    red: "#f85149",
    green: "#3fb950",
    yellow: "#d29922",
    blue: "#58a6ff",
    magenta: "#bc8cff",
    cyan: "#39c5cf",
    white: "#b1bac4",
    brightBlack: "#6e7681",
    brightRed: "#ff7b72",
    brightGreen: "#56d364",
    brightYellow: "#e3b341",
    brightBlue: "#79c0ff",
    brightMagenta: "#d2a8ff",
    brightCyan: "#56d4dd",
    brightWhite: "#f0f6fc",
  },
};

/** Links in the output open in a new window that keeps no reference to the page. */
function openLink(_event: MouseEvent, uri: string): void {
  window.open(uri, "_blank", "noopener,noreferrer");
}

interface Props {
  /** The starting working directory; "~" when absent. */
  cwd?: string;
  className?: string;
}

function StatusDot({ connected, fallback }: Pick<SessionState, "connected" | "fallback">) {
  const [title, colour] = connected
    ? ["PTY connected", "bg-emerald-500"]
    : fallback
      ? ["Fallback mode", "bg-amber-500"]
      : ["Disconnected", "bg-red-500"];
  return (
    <span role="status" aria-label={title} title={title} className={cn("h-2 w-2 rounded-full", colour)} />
  );
}

export function TerminalPanel({ cwd = "~", className }: Props) {
  const container = useRef<HTMLDivElement>(null);
  const emulator = useRef<Terminal | null>(null);
  const [state, setState] = useState<SessionState>({ connected: false, fallback: false, cwd });

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const terminal = new Terminal(EMULATOR_OPTIONS);
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.loadAddon(new WebLinksAddon(openLink));
    terminal.open(element);
    const refit = () => {
      try {
        fit.fit();
      } catch {
        // A container without a size yet has nothing to fit.
      }
    };
    refit();
    emulator.current = terminal;
    const observer = new ResizeObserver(refit);
    observer.observe(element);

    const session = new TerminalSession(terminal, {
      cwd,
      proposeSize: () => fit.proposeDimensions(),
      onChange: setState,
    });
    void session.connect();
    return () => {
      observer.disconnect();
      session.dispose();
      emulator.current = null;
      terminal.dispose();
    };
  }, [cwd]);

  return (
    <div data-panel="Terminal" className={cn("flex h-full flex-col bg-[#0d1117] text-[#e6edf3]", className)}>
      <div className="flex shrink-0 items-center gap-1.5 border-b border-white/10 px-2 py-1 text-xs">
        <SquareTerminal className="h-3.5 w-3.5 shrink-0 text-[#58a6ff]" aria-hidden />
        <span className="max-w-[300px] truncate font-mono" aria-label="Working directory">
          {state.cwd}
        </span>
        <ChevronRight className="h-3 w-3 shrink-0 text-white/40" aria-hidden />
        <div className="ml-auto flex items-center gap-2">
          <StatusDot connected={state.connected} fallback={state.fallback} />
          <IconButton
            label="Clear terminal"
            onClick={() => emulator.current?.clear()}
            className="rounded p-1 text-white/60 hover:bg-white/10 hover:text-white"
          >
            <Eraser className="h-3.5 w-3.5" aria-hidden />
          </IconButton>
        </div>
      </div>
      <div ref={container} className="min-h-0 flex-1 px-2 py-1" data-testid="terminal-screen" />
    </div>
  );
}
