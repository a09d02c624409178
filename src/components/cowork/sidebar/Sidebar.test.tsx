import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { gateway, type Session } from "../../../lib/gateway";
import { open as openDialog } from "../../../lib/native/dialog";
import { useProjectStore, useSessionStore } from "../../../lib/store";
import { sendWindowEvent, WINDOW_EVENTS } from "../../../lib/windowEvents";
import { Sidebar } from "./Sidebar";

vi.mock("../../../lib/native/dialog", () => ({ open: vi.fn() }));
const picker = vi.mocked(openDialog);

const session = (id: string, fields: Partial<Session> = {}): Session => ({
  id,
  title: id,
  created_at: 0,
  ...fields,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

let list: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  useSessionStore.setState({ sessions: [], active: null, messages: {}, streaming: {}, workflow: {} });
  useProjectStore.setState({ projects: [], activeProject: null, expanded: {}, last: {} });
  list = vi.spyOn(gateway.session, "global").mockResolvedValue([]);
  picker.mockReset();
});

afterEach(() => vi.restoreAllMocks());

async function shown(sessions: Session[] = [], projects: { path: string; name: string }[] = []) {
  useProjectStore.setState({ projects });
  list.mockResolvedValue(sessions);
  render(<Sidebar />);
  await waitFor(() => expect(screen.queryByLabelText("Sessions werden geladen")).toBeNull());
}

const group = (name: string) => screen.getByRole("region", { name });
const rows = (name: string) =>
  within(group(name))
    .queryAllByRole("listitem")
    .map((row) => row.getAttribute("aria-label"));

describe("projects", () => {
  it.each([
    ["C:\\Users\\dev\\work\\site", "site"],
    ["/home/dev/site/", "site"],
    ["/", "/"],
  ])("opens the folder %s as the project %s, active and expanded", async (path, name) => {
    await shown();
    picker.mockResolvedValue(path);
    await userEvent.click(screen.getByRole("button", { name: "Projekt öffnen" }));
    await waitFor(() => expect(useProjectStore.getState().projects).toEqual([{ path, name }]));
    expect(picker).toHaveBeenCalledWith({ directory: true, multiple: false });
    expect(useProjectStore.getState().activeProject).toBe(path);
    expect(within(group(name)).getByText("Noch keine Chats")).toBeInTheDocument();
  });

  it("moves a folder opened again to the top, adds nothing when cancelled, and opens on the event", async () => {
    await shown(
      [],
      [
        { path: "/w/a", name: "a" },
        { path: "/w/b", name: "b" },
      ],
    );
    picker.mockResolvedValueOnce(null).mockResolvedValueOnce("/w/b");
    await userEvent.click(screen.getByRole("button", { name: "Projekt öffnen" }));
    expect(useProjectStore.getState().projects.map((p) => p.path)).toEqual(["/w/a", "/w/b"]);
    act(() => sendWindowEvent(WINDOW_EVENTS.projectOpen));
    await waitFor(() =>
      expect(useProjectStore.getState().projects.map((p) => p.path)).toEqual(["/w/b", "/w/a"]),
    );
    expect(useProjectStore.getState().activeProject).toBe("/w/b");
  });

  it("removes a project while its sessions stay, now without a project", async () => {
    await shown([session("s1", { directory: "/w/a/x" })], [{ path: "/w/a", name: "a" }]);
    await userEvent.click(within(group("a")).getByRole("button", { name: "Projekt entfernen" }));
    expect(useProjectStore.getState().projects).toEqual([]);
    expect(rows("Ohne Projekt")).toEqual(["s1"]);
  });

  it("shows the empty state, and an empty project's line", async () => {
    await shown();
    expect(screen.getByText("Noch keine Projekte")).toBeInTheDocument();
    expect(screen.getByText("Öffne ein Projekt oder starte direkt eine Session.")).toBeInTheDocument();
  });
});

describe("groups", () => {
  it("pages a group of 12 sessions by 5", async () => {
    const twelve = Array.from({ length: 12 }, (_, i) => session(`s${i}`, { time: { updated: 100 - i } }));
    await shown(twelve);
    expect(rows("Ohne Projekt")).toHaveLength(5);
    await userEvent.click(screen.getByText("Mehr anzeigen"));
    expect(rows("Ohne Projekt")).toHaveLength(10);
    await userEvent.click(screen.getByText("Mehr anzeigen"));
    expect(rows("Ohne Projekt")).toHaveLength(12);
    expect(screen.queryByText("Mehr anzeigen")).toBeNull();
  });

  it("filters by the search and brings everything back when it is cleared", async () => {
    await shown(
      [session("Login bug", { directory: "/w/a" }), session("Scratch", { directory: "/tmp" })],
      [
        { path: "/w/a", name: "a" },
        { path: "/w/b", name: "Backend" },
      ],
    );
    await userEvent.type(screen.getByPlaceholderText("Sessions durchsuchen…"), "login");
    expect(screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"))).toEqual(["a"]);
    await userEvent.click(screen.getByRole("button", { name: "Suche leeren" }));
    expect(screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"))).toEqual([
      "a",
      "Backend",
      "Ohne Projekt",
    ]);
  });

  it("selects a project's last session, nothing in an empty project, and the first without project", async () => {
    await shown(
      [
        session("old", { directory: "/w/a", time: { updated: 1 } }),
        session("new", { directory: "/w/a", time: { updated: 2 } }),
        session("loose", { directory: "/tmp" }),
      ],
      [
        { path: "/w/a", name: "a" },
        { path: "/w/empty", name: "empty" },
      ],
    );
    useProjectStore.setState({ last: { "/w/a": "old" } });
    await userEvent.click(within(group("a")).getByRole("button", { name: "a" }));
    expect(useSessionStore.getState().active).toBe("old");
    expect(useProjectStore.getState().activeProject).toBe("/w/a");

    await userEvent.click(within(group("empty")).getByRole("button", { name: "empty" }));
    expect(useSessionStore.getState().active).toBeNull();
    expect(useProjectStore.getState().activeProject).toBe("/w/empty");

    await userEvent.click(within(group("Ohne Projekt")).getByRole("button", { name: "Ohne Projekt" }));
    expect(useSessionStore.getState().active).toBe("loose");
    expect(useProjectStore.getState().activeProject).toBeNull();
  });

  it("follows the active session with the active project, its flag and its last session", async () => {
    await shown(
      [session("in-a", { directory: "/w/a" }), session("loose", { directory: "/tmp" })],
      [{ path: "/w/a", name: "a" }],
    );
    // As when the thread or the palette makes a session active.
    act(() => useSessionStore.setState({ active: "in-a" }));
    expect(useProjectStore.getState()).toEqual(
      expect.objectContaining({ activeProject: "/w/a", last: { "/w/a": "in-a" }, expanded: { "/w/a": "1" } }),
    );
    // Folding the active project shows nothing new while it stays active.
    await userEvent.click(within(group("a")).getByRole("button", { name: "Zuklappen" }));
    expect(rows("a")).toEqual(["in-a"]);
    await userEvent.click(screen.getByRole("listitem", { name: "loose" }));
    expect(useProjectStore.getState().activeProject).toBeNull();
    expect(within(group("a")).queryAllByRole("listitem")).toEqual([]);
  });
});

describe("sessions", () => {
  it("merges the first list with sessions made while it was on its way", async () => {
    const answer = deferred<Session[]>();
    list.mockReturnValue(answer.promise);
    vi.spyOn(gateway.session, "create").mockResolvedValue(
      session("made-meanwhile", { time: { updated: 9 } }),
    );
    render(<Sidebar />);
    await userEvent.click(screen.getByRole("button", { name: "Neue Session" }));
    await waitFor(() => expect(useSessionStore.getState().active).toBe("made-meanwhile"));
    await act(async () => answer.resolve([session("listed", { time: { updated: 1 } })]));
    expect(useSessionStore.getState().sessions.map((s) => s.id)).toEqual(["made-meanwhile", "listed"]);
  });

  it("creates one session in the active project however often the button is pressed", async () => {
    await shown([], [{ path: "/w/a", name: "a" }]);
    useProjectStore.setState({ activeProject: "/w/a" });
    const made = deferred<Session>();
    const create = vi.spyOn(gateway.session, "create").mockReturnValue(made.promise);
    fireEvent.click(screen.getByRole("button", { name: "Neue Session" }));
    fireEvent.click(screen.getByRole("button", { name: "Neue Session" }));
    await act(async () => made.resolve(session("n", { directory: "/w/a" })));
    expect(create).toHaveBeenCalledTimes(1);
    expect(create).toHaveBeenCalledWith({ directory: "/w/a" });
    expect(useSessionStore.getState().sessions.map((s) => s.id)).toEqual(["n"]);
  });

  it("keeps a project opened through a symbolic link holding its new sessions", async () => {
    await shown([], [{ path: "/home/dev/link", name: "link" }]);
    useProjectStore.setState({ activeProject: "/home/dev/link", expanded: { "/home/dev/link": "1" } });
    vi.spyOn(gateway.session, "create").mockResolvedValue(
      session("made", { title: "Made", directory: "/srv/real/site" }),
    );
    await userEvent.click(screen.getByRole("button", { name: "Neue Session" }));
    await waitFor(() => expect(rows("link")).toEqual(["Made"]));
    expect(screen.queryByRole("region", { name: "Ohne Projekt" })).toBeNull();
    expect(useProjectStore.getState()).toMatchObject({
      projects: [{ path: "/srv/real/site", name: "link" }],
      activeProject: "/srv/real/site",
      last: { "/srv/real/site": "made" },
    });
  });

  it("renames once per edit: Enter then blur saves once, Escape and unchanged titles save nothing", async () => {
    await shown([session("s1", { title: "Old", directory: "/w" })]);
    const update = vi
      .spyOn(gateway.session, "update")
      .mockImplementation(async (id, { title }) => session(id, { title, directory: "/w" }));
    const rename = async () => {
      fireEvent.contextMenu(screen.getByRole("listitem"));
      await userEvent.click(screen.getByRole("menuitem", { name: "Umbenennen" }));
      return screen.getByRole("textbox", { name: "Titel" });
    };

    let field = await rename();
    expect(field).toHaveValue("Old");
    await userEvent.clear(field);
    await userEvent.type(field, "  New title {Enter}");
    fireEvent.blur(field);
    await waitFor(() => expect(screen.getByRole("listitem", { name: "New title" })).toBeInTheDocument());
    expect(update).toHaveBeenCalledTimes(1);
    expect(update).toHaveBeenCalledWith("s1", { title: "New title" }, { directory: "/w" });

    field = await rename();
    await userEvent.type(field, " changed{Escape}");
    expect(screen.getByRole("listitem", { name: "New title" })).toBeInTheDocument();
    field = await rename();
    await userEvent.clear(field);
    await userEvent.type(field, "   {Enter}");
    field = await rename();
    await userEvent.type(field, "{Enter}");
    expect(update).toHaveBeenCalledTimes(1);
  });

  it("keeps the stored title when a rename fails", async () => {
    await shown([session("s1", { title: "Old" })]);
    vi.spyOn(gateway.session, "update").mockRejectedValue(new Error("Sidecar 500"));
    fireEvent.contextMenu(screen.getByRole("listitem"));
    await userEvent.click(screen.getByRole("menuitem", { name: "Umbenennen" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Titel" }), "x{Enter}");
    await waitFor(() => expect(screen.getByRole("listitem", { name: "Old" })).toBeInTheDocument());
  });

  it("forks into a new active session, recorded as its project's last one", async () => {
    useProjectStore.setState({ expanded: { "/w/a": "1" } });
    await shown([session("s1", { directory: "/w/a" })], [{ path: "/w/a", name: "a" }]);
    const fork = vi.spyOn(gateway.session, "fork").mockResolvedValue(session("f1", { directory: "/w/a" }));
    await userEvent.click(screen.getByRole("button", { name: "Session-Menü" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Fork" }));
    await waitFor(() => expect(useSessionStore.getState().active).toBe("f1"));
    expect(fork).toHaveBeenCalledWith("s1", undefined, { directory: "/w/a" });
    expect(useSessionStore.getState().sessions[0].id).toBe("f1");
    expect(useProjectStore.getState().last["/w/a"]).toBe("f1");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("deletes after the confirmation, and the first remaining session becomes active", async () => {
    await shown(
      [
        session("first", { directory: "/w/b", time: { updated: 3 } }),
        session("doomed", { directory: "/w/a", time: { updated: 2 } }),
      ],
      [
        { path: "/w/a", name: "a" },
        { path: "/w/b", name: "b" },
      ],
    );
    act(() => useSessionStore.setState({ active: "doomed" }));
    const remove = vi.spyOn(gateway.session, "remove").mockResolvedValue();
    const row = screen.getByRole("listitem", { name: "doomed" });
    await userEvent.click(within(row).getByRole("button", { name: "Session-Menü" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Löschen" }));
    await userEvent.click(within(row).getByRole("button", { name: "Nein" }));
    expect(within(row).queryByText("Session löschen?")).toBeNull();
    expect(remove).not.toHaveBeenCalled();

    fireEvent.contextMenu(row);
    await userEvent.click(screen.getByRole("menuitem", { name: "Löschen" }));
    expect(within(row).getByText("Session löschen?")).toBeInTheDocument();
    await userEvent.click(within(row).getByRole("button", { name: "Ja" }));
    await waitFor(() => expect(useSessionStore.getState().active).toBe("first"));
    expect(remove).toHaveBeenCalledWith("doomed", { directory: "/w/a" });
    expect(useProjectStore.getState().activeProject).toBe("/w/b");
  });

  it("closes the row menu on a press outside it", async () => {
    await shown([session("s1")]);
    await userEvent.click(screen.getByRole("button", { name: "Session-Menü" }));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByPlaceholderText("Sessions durchsuchen…"));
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

it("sends the right panel's tabs and opens the settings from the bottom bar", async () => {
  await shown();
  const seen: [string, unknown][] = [];
  for (const name of [WINDOW_EVENTS.setRightTab, WINDOW_EVENTS.settingsOpen]) {
    window.addEventListener(name, (event) => seen.push([name, (event as CustomEvent).detail]));
  }
  const bar = screen.getByRole("navigation", { name: "Bereiche" });
  for (const label of ["Agent", "Git", "Neural", "Settings"]) {
    await userEvent.click(within(bar).getByRole("button", { name: new RegExp(label) }));
  }
  expect(seen).toEqual([
    ["rightPanel.setTab", "Agent"],
    ["rightPanel.setTab", "Git"],
    ["rightPanel.setTab", "Neural"],
    ["settings.open", null],
  ]);
});
