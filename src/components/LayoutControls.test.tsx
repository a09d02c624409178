import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { gateway, type Session } from "../lib/gateway";
import { useChatRuntime, useProjectStore, useSessionStore } from "../lib/store";
import { sendWindowEvent } from "../lib/windowEvents";
import { stubLayoutDom } from "../test/layoutDom";
import { Layout } from "./Layout";

const mocks = vi.hoisted(() => ({ terminalMounts: 0, agentFails: false }));

vi.mock("./terminal/TerminalPanel", () => ({
  TerminalPanel: function TerminalPanel() {
    useEffect(() => {
      mocks.terminalMounts += 1;
    }, []);
    return <div data-panel="Terminal" />;
  },
}));

vi.mock("./agent/AgentPanel", () => ({
  AgentPanel: function AgentPanel() {
    if (mocks.agentFails) throw new Error("agent panel broke");
    return <div data-panel="Agent" />;
  },
}));

const session = (id: string, directory: string, updated: number): Session =>
  ({ id, directory, created_at: 0, updated_at: updated }) as Session;

beforeEach(() => {
  stubLayoutDom();
  mocks.terminalMounts = 0;
  mocks.agentFails = false;
  vi.spyOn(gateway.global, "health").mockResolvedValue({ healthy: true, version: "1.2.3" });
  vi.spyOn(gateway.agent, "list").mockResolvedValue(
    ["plan", "build", "auto"].map((name) => ({ name, mode: "primary" as const })),
  );
  vi.spyOn(gateway.config, "get").mockResolvedValue({});
  useChatRuntime.getState().setAvailable(["plan", "build", "auto"]);
  useChatRuntime.getState().setMode("plan");
});

afterEach(() => vi.restoreAllMocks());

async function renderReady() {
  render(<Layout />);
  await screen.findByLabelText("Status bar");
}

const selectedTab = () => screen.queryByRole("tab", { selected: true })?.textContent ?? null;
const send = (name: Parameters<typeof sendWindowEvent>[0], detail?: unknown) =>
  act(() => sendWindowEvent(name, detail));

describe("window-wide keys", () => {
  it("Ctrl+K and Cmd+K open and close the palette, Escape closes it", async () => {
    await renderReady();
    const palette = () => screen.queryByRole("dialog", { name: "Command palette" });
    expect(fireEvent.keyDown(window, { key: "k", ctrlKey: true })).toBe(false);
    expect(palette()).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "K", metaKey: true });
    expect(palette()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open command palette" }));
    expect(palette()).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(palette()).toBeNull();
  });

  it("Tab outside editable elements advances the chat mode and moves no focus", async () => {
    await renderReady();
    const tabButton = screen.getByRole("tab", { name: "Info" });
    tabButton.focus();
    expect(fireEvent.keyDown(tabButton, { key: "Tab" })).toBe(false);
    expect(useChatRuntime.getState().mode).toBe("build");
    expect(fireEvent.keyDown(document.body, { key: "Tab" })).toBe(false);
    expect(useChatRuntime.getState().mode).toBe("auto");
    expect(document.activeElement).toBe(tabButton);
  });

  it.each([
    ["an input", () => document.createElement("input")],
    ["a text area", () => document.createElement("textarea")],
    ["a selection list", () => document.createElement("select")],
    [
      "content-editable text",
      () => {
        const element = document.createElement("div");
        element.setAttribute("contenteditable", "true");
        return element;
      },
    ],
  ])("Tab in %s keeps its usual effect", async (_, make) => {
    await renderReady();
    const element = document.body.appendChild(make());
    expect(fireEvent.keyDown(element, { key: "Tab" })).toBe(true);
    expect(useChatRuntime.getState().mode).toBe("plan");
    element.remove();
  });

  it("Shift+Tab keeps its usual effect", async () => {
    await renderReady();
    expect(fireEvent.keyDown(document.body, { key: "Tab", shiftKey: true })).toBe(true);
    expect(useChatRuntime.getState().mode).toBe("plan");
  });
});

describe("right panel", () => {
  it("starts on Agent and follows rightPanel.setTab, ignoring an empty detail", async () => {
    await renderReady();
    expect(selectedTab()).toBe("Agent");
    await send("rightPanel.setTab", "Neural");
    expect(selectedTab()).toBe("Neural");
    expect(document.querySelector('[data-panel="Neural"]')).not.toBeNull();
    await send("rightPanel.setTab", "");
    expect(selectedTab()).toBe("Neural");
    await send("rightPanel.setTab", "Nowhere");
    expect(selectedTab()).toBeNull();
    expect(screen.getByRole("tabpanel")).toBeEmptyDOMElement();
  });

  it("loads the terminal on demand and builds a new one each time its tab is shown", async () => {
    await renderReady();
    fireEvent.click(screen.getByRole("tab", { name: "Terminal" }));
    expect(screen.getByText("Terminal loading…")).toBeInTheDocument();
    await screen.findByText((_, element) => element?.getAttribute("data-panel") === "Terminal");
    fireEvent.click(screen.getByRole("tab", { name: "Info" }));
    expect(document.querySelector('[data-panel="Terminal"]')).toBeNull();
    expect(screen.getByText("Build Info")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("tab", { name: "Terminal" }));
    await screen.findByText((_, element) => element?.getAttribute("data-panel") === "Terminal");
    expect(mocks.terminalMounts).toBe(2);
  });

  it("keeps a failing tab's error inside the right panel", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    mocks.agentFails = true;
    await renderReady();
    const panel = screen.getByRole("tabpanel");
    expect(within(panel).getByText("Something went wrong")).toBeInTheDocument();
    expect(within(panel).getByText("agent panel broke")).toBeInTheDocument();
    expect(screen.getByLabelText("Sidebar")).toBeInTheDocument();
    expect(screen.getByLabelText("Thread")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("tab", { name: "Neural" }));
    expect(selectedTab()).toBe("Neural");
  });
});

describe("menu commands", () => {
  it.each([
    ["terminal.toggle", "Terminal"],
    ["fileTree.toggle", "Files"],
    ["common.goBack", "Agent"],
    ["common.goForward", "Agent"],
    ["no.such.command", "Agent"],
  ])("%s leaves the tab %s selected", async (id, tab) => {
    await renderReady();
    await send("menu-trigger", id);
    expect(selectedTab()).toBe(tab);
  });

  it("project.open is passed on as a window event", async () => {
    await renderReady();
    const heard = vi.fn();
    window.addEventListener("project.open", heard);
    await send("menu-trigger", "project.open");
    window.removeEventListener("project.open", heard);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("session.new creates a session in the active project and makes it active", async () => {
    useProjectStore.setState({ activeProject: "/work/app", projects: [{ path: "/work/app", name: "app" }] });
    const create = vi.spyOn(gateway.session, "create").mockResolvedValue(session("fresh", "/work/app", 9));
    await renderReady();
    await send("menu-trigger", "session.new");
    await vi.waitFor(() => expect(useSessionStore.getState().active).toBe("fresh"));
    expect(create).toHaveBeenCalledWith({ directory: "/work/app" });
    expect(useSessionStore.getState().sessions[0].id).toBe("fresh");
  });

  it("session.new without an active project sends no options, and a failure is only logged", async () => {
    useProjectStore.setState({ activeProject: null, projects: [] });
    useSessionStore.setState({ sessions: [], active: null });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const create = vi.spyOn(gateway.session, "create").mockRejectedValue(new Error("Sidecar 500"));
    await renderReady();
    await send("menu-trigger", "session.new");
    await vi.waitFor(() => expect(logged).toHaveBeenCalled());
    expect(create).toHaveBeenCalledWith(undefined);
    expect(useSessionStore.getState().active).toBeNull();
  });

  it("session.previous and session.next walk the active project's sessions, newest first", async () => {
    useProjectStore.setState({ activeProject: "/p", projects: [{ path: "/p", name: "p" }] });
    useSessionStore.setState({
      sessions: [session("old", "/p", 1), session("loose", "/elsewhere", 5), session("new", "/p", 3)],
      active: "new",
    });
    await renderReady();
    const active = () => useSessionStore.getState().active;
    await send("menu-trigger", "session.previous");
    expect(active()).toBe("new");
    await send("menu-trigger", "session.next");
    expect(active()).toBe("old");
    await send("menu-trigger", "session.next");
    expect(active()).toBe("old");
    await send("menu-trigger", "session.previous");
    expect(active()).toBe("new");
    useSessionStore.setState({ active: "loose" });
    await send("menu-trigger", "session.next");
    expect(active()).toBe("loose");
  });
});
