// The stores read local storage once when their module loads, so each test seeds storage and
// then loads a fresh copy.
async function fresh<T>(load: () => Promise<T>, seed: Record<string, string> = {}): Promise<T> {
  localStorage.clear();
  for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
  vi.resetModules();
  return load();
}

const projectStore = async (seed?: Record<string, string>) =>
  (await fresh(() => import("./project"), seed)).useProjectStore;
const chatStore = async (seed?: Record<string, string>) => await fresh(() => import("./chat"), seed);

afterEach(() => vi.restoreAllMocks());

describe("app store", () => {
  it.each([
    [undefined, false],
    ["true", true],
    ["yes", false],
  ])("reads the setup flag %s as %s and opens the wizard when not set", async (stored, completed) => {
    const { useAppStore } = await fresh(
      () => import("./app"),
      stored ? { "velmora.desktop.setupCompleted": stored } : {},
    );
    expect(useAppStore.getState()).toEqual(
      expect.objectContaining({ setupCompleted: completed, wizardOpen: !completed }),
    );
    useAppStore.getState().setSetupCompleted(true);
    expect(localStorage.getItem("velmora.desktop.setupCompleted")).toBe("true");
    expect(useAppStore.getState().wizardOpen).toBe(false);
  });
});

describe("project store", () => {
  it.each([
    ["an object", '{"path":"/a","name":"a"}', []],
    ["text that is not JSON", "[{", []],
    [
      "a list with a bad entry",
      '[{"path":"/a","name":"A","extra":1},{"path":"/b"},null,{"path":"/c","name":"C"}]',
      [
        { path: "/a", name: "A" },
        { path: "/c", name: "C" },
      ],
    ],
  ])("reads %s as its valid projects", async (_, stored, projects) => {
    const store = await projectStore({ "velmora.projects": stored });
    expect(store.getState().projects).toEqual(projects);
  });

  it("drops non-text entries of the stored maps", async () => {
    const store = await projectStore({
      "velmora.projects.expanded": '{"/a":"1","/b":1}',
      "velmora.projects.last": "[1,2]",
    });
    expect(store.getState().expanded).toEqual({ "/a": "1" });
    expect(store.getState().last).toEqual({});
  });

  it("moves a project added again to the front, active and expanded", async () => {
    const store = await projectStore({
      "velmora.projects": '[{"path":"/a","name":"A"},{"path":"/b","name":"B"}]',
    });
    store.getState().addProject({ path: "/b", name: "B2" });
    expect(store.getState()).toEqual(
      expect.objectContaining({
        projects: [
          { path: "/b", name: "B2" },
          { path: "/a", name: "A" },
        ],
        activeProject: "/b",
        expanded: { "/b": "1" },
      }),
    );
    expect(JSON.parse(localStorage.getItem("velmora.projects")!)).toHaveLength(2);
    expect(localStorage.getItem("velmora.projects.active")).toBe("/b");
  });

  it("activates the first remaining project when the active one goes, and none after the last", async () => {
    const store = await projectStore({
      "velmora.projects": '[{"path":"/a","name":"A"},{"path":"/b","name":"B"}]',
      "velmora.projects.active": "/a",
      "velmora.projects.last": '{"/a":"s1","/b":"s2"}',
    });
    store.getState().removeProject("/a");
    expect(store.getState().activeProject).toBe("/b");
    expect(store.getState().last).toEqual({ "/b": "s2" });
    store.getState().removeProject("/b");
    expect(store.getState().activeProject).toBeNull();
    expect(localStorage.getItem("velmora.projects.active")).toBeNull();
  });

  it("sets and clears expanded and last entries", async () => {
    const store = await projectStore();
    store.getState().setExpanded("/a", true);
    store.getState().setLast("/a", "s1");
    expect(localStorage.getItem("velmora.projects.last")).toBe('{"/a":"s1"}');
    store.getState().setExpanded("/a", false);
    store.getState().setLast("/a", "");
    expect(store.getState().expanded).toEqual({});
    expect(store.getState().last).toEqual({});
    store.getState().setActiveProject("");
    expect(store.getState().activeProject).toBeNull();
  });

  it("keeps working when storage refuses writes", async () => {
    const store = await projectStore();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    store.getState().addProject({ path: "/a", name: "A" });
    expect(store.getState().activeProject).toBe("/a");
  });
});

describe("session store", () => {
  it("replaces, appends and removes with the session's entries", async () => {
    const { useSessionStore } = await fresh(() => import("./session"));
    const s = useSessionStore.getState();
    s.setSessions([
      { id: "a", created_at: 1 },
      { id: "b", created_at: 2 },
    ]);
    s.addSession({ id: "b", created_at: 3 });
    s.upsertSession({ id: "a", created_at: 4 });
    s.upsertSession({ id: "c", created_at: 5 });
    expect(useSessionStore.getState().sessions.map((x) => [x.id, x.created_at])).toEqual([
      ["c", 5],
      ["b", 3],
      ["a", 4],
    ]);
    s.setActive("c");
    s.appendMessage("c", { info: { id: "m1" }, parts: [] } as never);
    s.appendStreamChunk("c", { text: "Hel" });
    s.appendStreamChunk("c", { text: "lo", done: true });
    expect(useSessionStore.getState().streaming.c).toBe("Hello");
    s.setWorkflow("c", null);
    s.removeSession("c");
    const state = useSessionStore.getState();
    expect(state.active).toBe("b");
    expect([state.messages.c, state.streaming.c, "c" in state.workflow]).toEqual([
      undefined,
      undefined,
      false,
    ]);
    s.clearStream("b");
    s.removeSession("a");
    s.removeSession("b");
    expect(useSessionStore.getState().active).toBeNull();
  });

  it("keeps the messages in place that a fresh read finds unchanged, and takes the changed ones", async () => {
    const { useSessionStore } = await fresh(() => import("./session"));
    const read = () => [
      { info: { id: "m1", role: "user", time: { created: 1 } }, parts: [{ type: "text", text: "Hi" }] },
      { info: { id: "m2", role: "assistant", tokens: { input: 3 } }, parts: [{ type: "text", text: "Ho" }] },
    ];
    const s = useSessionStore.getState();
    s.setMessages("a", read() as never);
    const first = useSessionStore.getState().messages.a;

    // An equal read keeps the list itself, so nothing that shows it renders again.
    s.setMessages("a", read() as never);
    expect(useSessionStore.getState().messages.a).toBe(first);

    const changed = read();
    changed[1].parts[0].text = "Ho ho";
    const third = { info: { id: "m3", role: "user" }, parts: [] };
    s.setMessages("a", [...changed, third] as never);
    const next = useSessionStore.getState().messages.a;
    expect(next).not.toBe(first);
    expect(next[0]).toBe(first[0]);
    expect([next[1], next[2]]).toEqual([changed[1], third]);
    expect(next[1]).not.toBe(first[1]);

    // A shorter read, or one with a message of another shape in place, is taken as it is.
    const other = [{ info: { id: "m1", role: "user", time: { created: 1 } }, parts: [{ type: "text" }] }];
    s.setMessages("a", other as never);
    expect(useSessionStore.getState().messages.a).toEqual(other);
    s.setMessages("a", [] as never);
    expect(useSessionStore.getState().messages.a).toEqual([]);
  });
});

describe("chat runtime", () => {
  it("starts a stored auto as build until the sidecar offers auto", async () => {
    const { useChatRuntime } = await chatStore({ "velmora.chat.mode": "auto", "velmora.chat.model": "m" });
    expect(useChatRuntime.getState()).toEqual(
      expect.objectContaining({ mode: "build", available: ["plan", "build"], provider: "", model: "m" }),
    );
    expect(localStorage.getItem("velmora.chat.mode")).toBe("auto");
    useChatRuntime.getState().setAvailable(["auto", "build", "plan", "plan"]);
    expect(useChatRuntime.getState()).toEqual(
      expect.objectContaining({ mode: "build", available: ["plan", "build", "auto"] }),
    );
  });

  it("takes the list's first mode when neither the stored mode nor build is offered", async () => {
    const { useChatRuntime } = await chatStore({ "velmora.chat.mode": "plan" });
    expect(useChatRuntime.getState().mode).toBe("plan");
    useChatRuntime.getState().setAvailable(["auto"]);
    expect(useChatRuntime.getState()).toEqual(expect.objectContaining({ mode: "auto", available: ["auto"] }));
  });

  it.each([[[]], [["chat", "ask"]]])("gives the safe list for %j", async (list) => {
    const { useChatRuntime } = await chatStore();
    useChatRuntime.getState().setAvailable(list);
    expect(useChatRuntime.getState().available).toEqual(["plan", "build"]);
  });

  it("refuses a mode that is not offered and stores the choice without empty keys", async () => {
    const { useChatRuntime } = await chatStore({ "velmora.chat.provider": "p" });
    useChatRuntime.getState().setMode("auto");
    expect(useChatRuntime.getState().mode).toBe("build");
    useChatRuntime.getState().setChoice({ mode: "plan", model: "" });
    expect(localStorage.getItem("velmora.chat.mode")).toBe("plan");
    expect(localStorage.getItem("velmora.chat.provider")).toBe("p");
    expect(localStorage.getItem("velmora.chat.model")).toBeNull();
    useChatRuntime.getState().setModel("anthropic", "sonnet");
    expect(localStorage.getItem("velmora.chat.model")).toBe("sonnet");
  });

  it.each([
    ["auto", ["plan", "build"], "plan"],
    ["build", undefined, "auto"],
    ["auto", undefined, "plan"],
    ["plan", ["build", "plan"], "build"],
  ] as const)("nextMode(%s, %j) is %s", async (mode, list, expected) => {
    const { nextMode } = await chatStore();
    expect(nextMode(mode, list)).toBe(expected);
  });
});
