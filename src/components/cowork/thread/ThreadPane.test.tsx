import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import Markdown from "react-markdown";
import type { MockInstance } from "vitest";
import {
  gateway,
  workflow,
  type Message,
  type PromptRequest,
  type Session,
  type WorkflowStatus,
} from "../../../lib/gateway";
import { useChatRuntime, useSessionStore } from "../../../lib/store";
import { STOP_GRACE_MS } from "../../../lib/thread/sender";
import { message, pageOf } from "../../../test/messages";
import { replyStream, type ReplyStream } from "../../../test/replyStream";
import { THREAD_WINDOW, ThreadPane } from "./ThreadPane";
import { loadMarkdown } from "../../markdown/markdownLoader";

// Every parse of the pipeline goes through react-markdown: counting its calls counts parses.
vi.mock("react-markdown", async (original) => {
  const actual = await original<typeof import("react-markdown")>();
  return { ...actual, default: vi.fn(actual.default) };
});

// The pipeline loads on first use; the tests render with it in place.
beforeAll(() => loadMarkdown());

const SESSIONS = [
  { id: "s1", directory: "/p/one", created_at: 1 },
  { id: "s2", directory: "/p/two", created_at: 2 },
];

type Sent = ReplyStream & { session: string; request: PromptRequest };

let stored: Record<string, Message[]>;
let sent: Sent[];
let messages: MockInstance<typeof gateway.session.messages>;
let abort: MockInstance<typeof gateway.session.abort>;
let streamPrompt: MockInstance<typeof gateway.session.streamPrompt>;

beforeEach(() => {
  stored = { s1: [], s2: [] };
  sent = [];
  vi.spyOn(gateway.provider, "catalog").mockResolvedValue({ providers: [], defaults: {} });
  messages = vi
    .spyOn(gateway.session, "messages")
    .mockImplementation(async (id, range) => pageOf(stored[id] ?? [], range));
  vi.spyOn(workflow, "status").mockResolvedValue(null);
  vi.spyOn(gateway.session, "get").mockImplementation(async (id) => SESSIONS.find((item) => item.id === id)!);
  abort = vi.spyOn(gateway.session, "abort").mockResolvedValue();
  streamPrompt = vi.spyOn(gateway.session, "streamPrompt").mockImplementation(async (session, request) => {
    const stream = Object.assign(replyStream(), { session, request });
    sent.push(stream);
    return stream.reader;
  });
  useSessionStore.setState({ sessions: SESSIONS, active: "s1", messages: {}, streaming: {}, workflow: {} });
  useChatRuntime.setState({ mode: "build", provider: "", model: "", available: ["plan", "build"] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const input = () => screen.getByPlaceholderText(/^Message Velmora/) as HTMLTextAreaElement;
const streamingRow = () => document.querySelector("[data-component=streaming-row]");
const bubbles = (role: string) =>
  [
    ...document.querySelectorAll(`[data-component=message-row][data-role=${role}] [data-component=bubble]`),
  ].map((bubble) => bubble.textContent);
const fetchesOf = (id: string) => messages.mock.calls.filter(([session]) => session === id).length;

async function type(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  await act(async () => {
    fireEvent.keyDown(input(), { key: "Enter" });
  });
}

async function shown() {
  render(<ThreadPane />);
  await waitFor(() => expect(fetchesOf("s1")).toBe(1));
}

const select = (id: string | null) => act(() => useSessionStore.getState().setActive(id));

it("streams a reply and replaces it with the stored messages and workflow", async () => {
  await shown();
  await type("  hello  ");
  expect(streamPrompt).toHaveBeenCalledWith(
    "s1",
    expect.objectContaining({
      content: "hello",
      directory: "/p/one",
      mode: "build",
      provider: "",
      model: "",
    }),
  );
  expect(bubbles("user")).toEqual(["hello"]);
  expect(screen.getByTitle("Stop")).toBeInTheDocument();
  expect(input()).toBeDisabled();

  sent[0].push("Hel");
  sent[0].push("lo **you**");
  await waitFor(() => expect(streamingRow()).toHaveTextContent("Hello you"));
  expect(streamingRow()!.querySelector("strong")).toHaveTextContent("you");

  stored.s1 = [message("user", "hello"), message("assistant", "Hello **you**")];
  const status: WorkflowStatus = { id: "w", phase: "code", iterations: 1 };
  vi.mocked(workflow.status).mockResolvedValue(status);
  await act(async () => sent[0].end());
  await waitFor(() => expect(streamingRow()).toBeNull());
  expect(bubbles("user")).toEqual(["hello"]);
  expect(bubbles("assistant")).toEqual(["Hello you"]);
  expect(await screen.findByText("Goal Workflow")).toBeInTheDocument();
  expect(screen.getByTitle("Send (Enter)")).toBeInTheDocument();
});

it("renders the pieces that arrive within one frame once", async () => {
  await shown();
  await type("hello");
  vi.mocked(Markdown).mockClear();
  for (const piece of ["Pieces ", "of one ", "frame"]) sent[0].push(piece);
  await waitFor(() => expect(streamingRow()).toHaveTextContent("Pieces of one frame"));
  const parsed = vi.mocked(Markdown).mock.calls.map(([options]) => options.children);
  expect(parsed).toEqual(["Pieces of one frame"]);
});

it("keeps the blocks rendered while streaming when the stored reply takes their place", async () => {
  await shown();
  await type("hello");
  sent[0].push("First *block*.\n\nSecond block");
  await waitFor(() => expect(streamingRow()).toHaveTextContent("Second block"));
  const first = streamingRow()!.querySelector("em")!;
  stored.s1 = [message("user", "hello"), message("assistant", "First *block*.\n\nSecond block")];
  await act(async () => sent[0].end());
  await waitFor(() => expect(streamingRow()).toBeNull());
  expect(first.isConnected).toBe(true);
  expect(first.closest("[data-component=message-row]")).toHaveAttribute("data-role", "assistant");
});

it("stops the session that replies, shows no later piece and fetches the partial reply once", async () => {
  await shown();
  await type("first");
  sent[0].push("Alpha ");
  await waitFor(() => expect(streamingRow()).toHaveTextContent("Alpha"));

  await select("s2");
  expect(streamingRow()).toBeNull();
  fireEvent.click(screen.getByTitle("Stop"));
  expect(abort).toHaveBeenCalledWith("s1", { directory: "/p/one" });
  expect(screen.getByTitle("Send (Enter)")).toBeInTheDocument();

  sent[0].push("Gamma");
  await select("s1");
  expect(streamingRow()).toBeNull();
  const before = fetchesOf("s1");
  stored.s1 = [message("user", "first"), message("assistant", "Alpha ")];
  vi.mocked(workflow.status).mockResolvedValue({ id: "w", phase: "review", iterations: 2 });
  await act(async () => sent[0].end());
  await waitFor(() => expect(bubbles("assistant")).toEqual(["Alpha"]));
  expect(fetchesOf("s1")).toBe(before + 1);
  // The goal card shows where the workflow stands after the stop.
  expect(await screen.findByText("Goal Workflow")).toBeInTheDocument();
  expect(document.body).not.toHaveTextContent("Gamma");
});

it("sends the next prompt only after the stopped reply ended, and never mixes the two", async () => {
  await shown();
  await type("first");
  sent[0].push("old ");
  await waitFor(() => expect(streamingRow()).toHaveTextContent("old"));
  fireEvent.click(screen.getByTitle("Stop"));

  await type("second");
  expect(streamPrompt).toHaveBeenCalledTimes(1);
  sent[0].push("late ");
  stored.s1 = [message("user", "first"), message("assistant", "old ")];
  await act(async () => sent[0].end());
  await waitFor(() => expect(streamPrompt).toHaveBeenCalledTimes(2));
  expect(bubbles("user")).toEqual(["first", "second"]);

  sent[1].push("new");
  await waitFor(() => expect(streamingRow()).toHaveTextContent("new"));
  expect(streamingRow()).not.toHaveTextContent(/old|late/);
});

it("cancels a stopped reply that does not end by itself, then fetches it", async () => {
  await shown();
  await type("first");
  sent[0].push("part");
  await waitFor(() => expect(streamingRow()).toHaveTextContent("part"));
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  fireEvent.click(screen.getByTitle("Stop"));
  const before = fetchesOf("s1");
  await act(() => vi.advanceTimersByTimeAsync(STOP_GRACE_MS - 1));
  expect(sent[0].request.signal?.aborted).toBe(false);
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(sent[0].request.signal?.aborted).toBe(true);
  expect(sent[0].cancelled).toBe(true);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(fetchesOf("s1")).toBe(before + 1);
});

it("ends the request and the reading when the pane goes away", async () => {
  const view = render(<ThreadPane />);
  await type("hello");
  sent[0].push("piece");
  await waitFor(() => expect(useSessionStore.getState().streaming.s1).toBe("piece"));
  view.unmount();
  expect(sent[0].request.signal?.aborted).toBe(true);
  await waitFor(() => expect(sent[0].cancelled).toBe(true));
  sent[0].push("more");
  expect(useSessionStore.getState().streaming.s1).toBeUndefined();
});

it("ends the reply of a session that is deleted while it streams", async () => {
  await shown();
  await type("hello");
  sent[0].push("piece");
  await waitFor(() => expect(streamingRow()).not.toBeNull());
  act(() => useSessionStore.getState().removeSession("s1"));
  expect(sent[0].request.signal?.aborted).toBe(true);
  await waitFor(() => expect(sent[0].cancelled).toBe(true));
  expect(useSessionStore.getState().streaming).toEqual({});
  expect(screen.getByTitle("Send (Enter)")).toBeInTheDocument();
});

it("reads a session's directory only when it is a text", async () => {
  useSessionStore.setState({ sessions: [{ id: "s1", directory: 42, created_at: 1 } as never] });
  await shown();
  expect(messages).toHaveBeenCalledWith("s1", { directory: undefined, limit: THREAD_WINDOW });
  await type("hello");
  expect(streamPrompt).toHaveBeenCalledWith("s1", expect.objectContaining({ directory: undefined }));
});

it("keeps the list holding the reply when an older load answers late", async () => {
  let answerFirst: (list: Message[]) => void = () => {};
  messages.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)));
  render(<ThreadPane />);
  await type("hello");
  stored.s1 = [message("user", "hello"), message("assistant", "the reply")];
  await act(async () => sent[0].end());
  await waitFor(() => expect(bubbles("assistant")).toEqual(["the reply"]));
  await act(async () => answerFirst([message("user", "stale")]));
  expect(bubbles("assistant")).toEqual(["the reply"]);
  expect(bubbles("user")).toEqual(["hello"]);
});

it("marks a failed send with its reason and gives its text and files back to the composer", async () => {
  const reason =
    "Sidecar 413: The message is too large: a message may hold at most 16 MiB for /session/s1/message";
  streamPrompt.mockRejectedValueOnce(new Error(reason));
  await shown();
  const file = new File(["notes"], "notes.md", { type: "text/markdown" });
  fireEvent.change(document.querySelector("input[type=file]")!, { target: { files: [file] } });
  await screen.findByText("notes.md");
  await type("please");
  await screen.findByText(`Senden fehlgeschlagen: ${reason}`);
  expect(document.querySelector("[data-failed]")).toHaveTextContent("please");
  expect(input().value).toBe("please");
  expect(screen.getByText("notes.md")).toBeInTheDocument();
  expect(fetchesOf("s1")).toBe(1);
  expect(streamingRow()).toBeNull();
  expect(screen.getByTitle("Send (Enter)")).toBeEnabled();
});

it("keeps a reply streaming in its own session while another one is shown", async () => {
  await shown();
  await type("one");
  sent[0].push("first ");
  await waitFor(() => expect(streamingRow()).not.toBeNull());
  await select("s2");
  expect(streamingRow()).toBeNull();
  expect(screen.getByTitle("Stop")).toBeInTheDocument();
  sent[0].push("second");
  await waitFor(() => expect(useSessionStore.getState().streaming.s1).toBe("first second"));
  await select("s1");
  expect(streamingRow()).toHaveTextContent("first second");
  await select("s2");
  stored.s1 = [message("user", "one"), message("assistant", "first second")];
  await act(async () => sent[0].end());
  await waitFor(() => expect(screen.getByTitle("Send (Enter)")).toBeInTheDocument());
  // The session left holds nothing; shown again, it shows the stored reply.
  expect(useSessionStore.getState().messages.s1).toBeUndefined();
  expect(useSessionStore.getState().messages.s2).toEqual([]);
  await select("s1");
  await waitFor(() => expect(bubbles("assistant")).toEqual(["first second"]));
});

it("renders the newest messages of a long session, earlier ones as the user scrolls up, and the newest again on send", async () => {
  // Stored replies are complete.
  const done = { time: { created: 1, completed: 2 } };
  stored.s1 = Array.from({ length: 100 }, (_, index) =>
    index % 2 === 0 ? message("user", `text ${index + 1}`) : message("assistant", `text ${index + 1}`, done),
  );
  await shown();
  const texts = () =>
    [...document.querySelectorAll("[data-component=message-row] [data-component=bubble]")].map(
      (bubble) => bubble.textContent,
    );
  const newest = (count: number) =>
    Array.from({ length: count }, (_, index) => `text ${101 - count + index}`);
  await waitFor(() => expect(texts()).toEqual(newest(THREAD_WINDOW)));

  const list = screen.getByRole("region", { name: "Thread" }).firstElementChild as HTMLElement;
  const scrollTo = (top: number) =>
    act(() => {
      list.scrollTop = top;
      fireEvent.scroll(list);
    });
  // Going down near the top, as the thread does when it follows a reply, renders nothing more.
  await scrollTo(100);
  expect(texts()).toEqual(newest(THREAD_WINDOW));
  await scrollTo(50);
  expect(texts()).toEqual(newest(2 * THREAD_WINDOW));
  await scrollTo(40);
  expect(texts()).toEqual(newest(100));

  await type("next");
  expect(texts()).toEqual([...newest(THREAD_WINDOW - 1), "next"]);

  // After the reply only its messages are fetched, and what lies far above the rows is let go.
  stored.s1 = [...stored.s1, message("user", "next"), message("assistant", "the reply", done)];
  await act(async () => sent[0].end());
  await waitFor(() => expect(texts().at(-1)).toBe("the reply"));
  expect(messages.mock.calls.at(-1)?.[1]).toEqual({ directory: "/p/one", after: stored.s1[99].info.id });
  expect(useSessionStore.getState().messages.s1).toEqual(stored.s1.slice(-2 * THREAD_WINDOW));
});

it("renders earlier messages until the pane can scroll, and all of them when they fit", async () => {
  stored.s1 = Array.from({ length: 100 }, (_, index) =>
    message(index % 2 === 0 ? "user" : "assistant", `text ${index + 1}`),
  );
  // A tall pane, each row 10 px: 40 rows do not fill 900 px, 100 do not either.
  const rowsHeight = () => document.querySelectorAll("[data-component=message-row]").length * 10;
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.parentElement?.dataset.component === "thread-pane" ? 900 : 0;
  });
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(rowsHeight);
  await shown();
  await waitFor(() => expect(document.querySelectorAll("[data-component=message-row]")).toHaveLength(100));
  expect(screen.getByText("text 1")).toBeInTheDocument();
});

describe("rows", () => {
  const show = async (list: unknown[], status: WorkflowStatus | null = null) => {
    stored.s1 = list as Message[];
    vi.mocked(workflow.status).mockResolvedValue(status);
    await shown();
  };

  it("show text, tool chips, cost and tokens as far as the records can be read", async () => {
    await show([
      {
        info: { id: "m1", role: "assistant", cost: 0, tokens: { input: 0, output: 0 } },
        parts: [
          { type: "text", text: "Reading **files**" },
          { type: "tool", name: "read", state: { status: "running", input: { path: "src/a.ts" } } },
          {
            type: "tool",
            tool: "bash",
            state: { status: "error", input: { command: "make", path: 3 }, error: "exit status 2" },
          },
          { type: "tool", state: "broken" },
        ],
      },
      {
        info: { id: "m2", role: "user", tokens: { input: 5 } },
        parts: [{ type: "text", text: "line\n  kept" }],
      },
      { info: null, parts: "not a list" },
      { parts: [{ type: "text", text: 5 }, null, { type: "text", text: "still shown" }] },
      { info: { id: 7, role: ["x"], cost: "0.25" }, parts: [{ type: "tool", name: 3 }] },
      { info: { id: "m3", role: "assistant" }, parts: [{ type: "file", url: "x" }] },
      42,
      null,
    ]);
    await screen.findByText("still shown");
    const chips = [...document.querySelectorAll("[data-component=tool-chip]")];
    expect(chips.map((chip) => [chip.textContent, chip.getAttribute("data-status")])).toEqual([
      ["readrunning", "running"],
      ["basherror", "error"],
      ["toolcompleted", "completed"],
      ["toolcompleted", "completed"],
    ]);
    expect(chips.map((chip) => chip.getAttribute("title"))).toEqual([
      "src/a.ts",
      "make\nexit status 2",
      null,
      null,
    ]);
    expect(chips[0].className).toMatch(/amber/);
    expect(chips[1].className).toMatch(/red/);
    expect(screen.getByText("$0.00000")).toBeInTheDocument();
    expect(screen.getByText("$0.25000")).toBeInTheDocument();
    expect(screen.getByText("5↑ 0↓")).toBeInTheDocument();
    expect(screen.queryByText("0↑ 0↓")).toBeNull();
    expect(bubbles("user")).toEqual(["line\n  kept"]);
    // The file-only message and the unreadable ones show no row of their own.
    expect(document.querySelectorAll("[data-component=message-row]")).toHaveLength(4);
    expect(screen.queryByText("Something went wrong")).toBeNull();
  });

  it("show the goal card's pills, condition and reason", async () => {
    await show([], {
      id: "w",
      phase: "review",
      status: "blocked",
      iterations: 2,
      max_iterations: 5,
      turn_count: 3,
      condition: "tests pass",
      last_reason: "one test flakes",
    });
    const card = within(await screen.findByText("Goal Workflow").then((label) => label.parentElement!));
    for (const text of ["REVIEW", "Blockiert", "Iteration 2/5", "Turns 3", "tests pass", "one test flakes"]) {
      expect(card.getByText(text)).toBeInTheDocument();
    }
    expect(screen.getByText("Sende eine Nachricht, um loszulegen.")).toBeInTheDocument();
  });

  it("show no turns pill without a turn count, and the status label for every status", async () => {
    await show([], { id: "w", phase: "plan", iterations: 0 });
    expect(await screen.findByText("Aktiv")).toBeInTheDocument();
    expect(screen.getByText("Iteration 0")).toBeInTheDocument();
    expect(screen.queryByText(/^Turns/)).toBeNull();
  });

  it("offer fork only on stored messages, and open the fork", async () => {
    let answer: (value: Session) => void = () => {};
    const fork = vi
      .spyOn(gateway.session, "fork")
      .mockImplementation(() => new Promise((done) => (answer = done)));
    await show([message("assistant", "stored one", { id: "m1" })]);
    await screen.findByText("stored one");
    await type("not stored yet");
    expect(screen.getAllByTitle("Fork von hier")).toHaveLength(1);

    fireEvent.click(screen.getByTitle("Fork von hier"));
    expect(fork).toHaveBeenCalledWith("s1", "m1", { directory: "/p/one" });
    expect(screen.getByTitle("Fork von hier")).toBeDisabled();
    await act(async () => answer({ id: "s3", directory: "/p/one", created_at: 3 }));
    const state = useSessionStore.getState();
    expect(state.sessions[0].id).toBe("s3");
    expect(state.active).toBe("s3");
  });

  it("enable fork again when it fails", async () => {
    vi.spyOn(gateway.session, "fork").mockRejectedValue(new Error("Sidecar 404: Not Found"));
    await show([message("assistant", "stored one")]);
    fireEvent.click(await screen.findByTitle("Fork von hier"));
    await waitFor(() => expect(screen.getByTitle("Fork von hier")).toBeEnabled());
    expect(useSessionStore.getState().active).toBe("s1");
  });

  it("copy a message's text", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    await show([message("assistant", "first\n\nsecond")]);
    fireEvent.click(await screen.findByTitle("Kopieren"));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("first\n\nsecond"));
    vi.unstubAllGlobals();
  });
});

it("shows the empty state without an active session", () => {
  useSessionStore.setState({ active: null });
  render(<ThreadPane />);
  const empty = document.querySelector("[data-component=thread-empty]")!;
  expect(empty).toHaveTextContent("Software, die sich liest, als wäre sie geschrieben worden.");
  expect(empty).toHaveTextContent("Wähle links eine Session oder starte eine neue Arbeitsfläche.");
  expect(screen.getByText("Lorekeep")).toBeInTheDocument();
  expect(messages).not.toHaveBeenCalled();
});
