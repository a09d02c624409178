import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { Group, Panel, Separator, usePanelRef } from "react-resizable-panels";
import { gateway } from "../lib/gateway";
import { isDesktop } from "../lib/native/core";
import { getCurrentWindow } from "../lib/native/window";
import { reloadOnRestore, useChatRuntime } from "../lib/store";
import { onWindowEvent, WINDOW_EVENTS } from "../lib/windowEvents";
import { IconButton } from "./ui/IconButton";
import { CommandPalette } from "./CommandPalette";
import { ErrorBoundary } from "./ErrorBoundary";
import { dispatchMenuTrigger } from "./menuTrigger";
import { RightPanel } from "./RightPanel";
import { DEFAULT_RIGHT_TAB } from "./rightTabs";
import { Sidebar } from "./cowork/sidebar/Sidebar";
import { SidecarNotReady } from "./gate/SidecarNotReady";
import { SidecarUnavailable } from "./gate/SidecarUnavailable";
import { StatusBar } from "./StatusBar";
import { ThreadPane } from "./cowork/thread/ThreadPane";
import { useHealthGate } from "./gate/useHealthGate";
import { useWindowKeys } from "./useWindowKeys";

const FALLBACK_MODES = ["plan", "build"];

const separatorClass = "w-px bg-border transition-colors hover:bg-velmora-accent/40";

function startWindowDrag(event: MouseEvent<HTMLElement>): void {
  // Only the strip itself drags; its button does not.
  if (event.button !== 0 || event.target !== event.currentTarget || !isDesktop()) return;
  void getCurrentWindow()
    .startDragging()
    .catch(() => {});
}

/** The health gate, then the three panels with the status bar and the palette. */
export function Layout() {
  const { state, retry } = useHealthGate();
  const [tab, setTab] = useState<string>(DEFAULT_RIGHT_TAB);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const sidebar = usePanelRef();
  // The layout's own flag, which "sidebar.toggle" follows and flips.
  const sidebarCollapsed = useRef(false);

  const toggleSidebar = useCallback(() => {
    if (sidebarCollapsed.current) sidebar.current?.expand();
    else sidebar.current?.collapse();
    sidebarCollapsed.current = !sidebarCollapsed.current;
  }, [sidebar]);

  useWindowKeys({
    togglePalette: () => setPaletteOpen((open) => !open),
    closePalette: () => setPaletteOpen(false),
  });

  useEffect(() => {
    const stopTabs = onWindowEvent(WINDOW_EVENTS.setRightTab, (detail) => {
      if (typeof detail === "string" && detail !== "") setTab(detail);
    });
    const stopMenu = onWindowEvent(WINDOW_EVENTS.menuTrigger, (id) =>
      dispatchMenuTrigger(id, { toggleSidebar, selectTab: setTab }),
    );
    return () => {
      stopTabs();
      stopMenu();
    };
  }, [toggleSidebar]);

  useEffect(() => reloadOnRestore(), []);

  useEffect(() => {
    if (state !== "ready") return;
    let gone = false;
    gateway.agent
      .list()
      .then(
        (agents) =>
          agents.filter((agent) => agent.mode === "primary" && !agent.hidden).map((agent) => agent.name),
        () => FALLBACK_MODES,
      )
      .then((modes) => {
        if (!gone) useChatRuntime.getState().setAvailable(modes);
      });
    return () => {
      gone = true;
    };
  }, [state]);

  if (state === "checking") return <SidecarNotReady />;
  if (state === "unavailable") return <SidecarUnavailable onRetry={retry} />;

  return (
    <div className="flex h-full flex-col">
      <div
        data-velmora-drag-region=""
        onMouseDown={startWindowDrag}
        className="flex h-8 shrink-0 items-center justify-end pl-3 select-none"
        // The shell draws its window controls over the top right corner.
        style={{ paddingRight: isDesktop() ? "11rem" : "0.5rem" }}
      >
        <IconButton
          label="Open command palette"
          tooltip="Open command palette (⌘K)"
          onClick={() => setPaletteOpen(true)}
          className="relative z-[110] rounded border border-border px-1.5 text-[10px] leading-4 text-muted-foreground hover:text-foreground"
        >
          ⌘K
        </IconButton>
      </div>
      <main className="min-h-0 flex-1">
        <ErrorBoundary>
          <Group id="main-layout" orientation="horizontal" className="h-full">
            <Panel
              id="sidebar"
              panelRef={sidebar}
              defaultSize="18%"
              minSize="11rem"
              maxSize="30%"
              collapsible
            >
              <ErrorBoundary>
                <Sidebar />
              </ErrorBoundary>
            </Panel>
            <Separator className={separatorClass} />
            <Panel id="thread" defaultSize="55%" minSize="35%">
              <ErrorBoundary>
                <ThreadPane />
              </ErrorBoundary>
            </Panel>
            <Separator className={separatorClass} />
            <Panel id="right" defaultSize="27%" minSize="20%" maxSize="45%">
              <ErrorBoundary>
                <RightPanel tab={tab} onSelect={setTab} />
              </ErrorBoundary>
            </Panel>
          </Group>
        </ErrorBoundary>
      </main>
      <StatusBar />
      <CommandPalette open={paletteOpen} onClose={() => setPaletteOpen(false)} />
    </div>
  );
}
