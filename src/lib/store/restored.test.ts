import { fakeSidecar } from "../../test/fakeSidecar";
import type { Message, Session } from "../gateway";
import { announceRestore, reloadOnRestore } from "./restored";
import { useProjectStore } from "./project";
import { useSessionStore } from "./session";

const session = (id: string): Session => ({ id, title: id, directory: "/p", created_at: 1 });
const message = (id: string, sessionID: string): Message => ({
  info: { id, sessionID, role: "user", time: {} },
  parts: [{ type: "text", text: id }],
});

afterEach(() => {
  useSessionStore.setState({ sessions: [], active: null, messages: {}, workflow: {} });
});

it("after a restore the stores hold what the sidecar holds: gone sessions, their messages and marks go", async () => {
  fakeSidecar({
    "GET /experimental/session?limit=500": { body: [session("kept"), session("back")] },
    "GET /session/kept/message?limit=40&directory=%2Fp": { body: [message("restored", "kept")] },
    "GET /session/kept/workflow": { status: 404 },
    "GET /agent/workflow/kept": { status: 404 },
  });
  useSessionStore.setState({
    sessions: [session("gone"), session("kept")],
    active: "kept",
    messages: { gone: [message("later", "gone")], kept: [message("later", "kept")] },
  });
  useProjectStore.getState().setLast("/p", "gone");
  const stop = reloadOnRestore();
  announceRestore();
  await vi.waitFor(() => expect(useSessionStore.getState().messages.kept?.[0].info.id).toBe("restored"));
  stop();
  const state = useSessionStore.getState();
  expect(state.sessions.map((item) => item.id)).toEqual(["kept", "back"]);
  expect(state.messages.gone).toBeUndefined();
  expect(state.active).toBe("kept");
  expect(useProjectStore.getState().last["/p"]).toBeUndefined();
});
