import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { gateway, type AgentTask } from "../../lib/gateway";
import { TasksTab } from "./TasksTab";
import { deferred, task } from "./testing";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

let listTasks: ReturnType<typeof vi.spyOn>;
let createTask: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  listTasks = vi.spyOn(gateway.agent, "listTasks").mockResolvedValue([]);
  createTask = vi.spyOn(gateway.agent, "createTask").mockResolvedValue(task({}));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.mocked(toast.success).mockReset();
  vi.mocked(toast.error).mockReset();
});

const box = () => screen.getByPlaceholderText("Describe what the agent should do… (⌘+Enter to submit)");
const createButton = () => screen.getByRole("button", { name: "Create" });
const cards = (section: string) =>
  within(screen.getByRole("region", { name: section })).getAllByRole("listitem");

it("counts the tasks and shows the empty state once the first load has ended", async () => {
  const first = deferred<AgentTask[]>();
  listTasks.mockReturnValueOnce(first.promise);
  render(<TasksTab />);
  expect(screen.getByText("0 tasks total")).toBeInTheDocument();
  expect(screen.getByText("Loading…")).toBeInTheDocument();
  await act(async () => first.resolve([]));
  expect(screen.getByText("No tasks yet. Create one above.")).toBeInTheDocument();

  listTasks.mockResolvedValueOnce([task({ id: "a" })]);
  await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
  expect(await screen.findByText("1 task total")).toBeInTheDocument();
});

it("sorts tasks into In Progress and Completed in the order received and shows each card", async () => {
  const now = Date.now();
  listTasks.mockResolvedValue([
    task({
      id: "1",
      status: "completed",
      description: "done",
      session_id: "ses_0123456789abcdef",
      started_at: now - 12_500,
      completed_at: now,
      cost: 0,
    }),
    task({ id: "2", status: "running", description: "busy", started_at: now - 1000 }),
    task({ id: "3", status: "failed", description: "broke", error: "no provider connected", cost: 0.12345 }),
    task({ id: "4", status: "pending", description: "waits", created_at: now - 5 * 60_000 }),
  ]);
  render(<TasksTab />);
  expect(await screen.findByText("4 tasks total")).toBeInTheDocument();

  const open = cards("In Progress");
  expect(open.map((card) => card.querySelector("p")?.textContent)).toEqual(["busy", "waits"]);
  expect(open[0]).toHaveTextContent("running");
  expect(open[0]).not.toHaveTextContent("·");
  expect(open[1]).toHaveTextContent("5m ago");

  const done = cards("Completed");
  expect(done.map((card) => card.querySelector("p")?.textContent)).toEqual(["done", "broke"]);
  expect(done[0]).toHaveTextContent("ses_01234567");
  expect(done[0]).not.toHaveTextContent("ses_012345678");
  expect(done[0]).toHaveTextContent("just now· 12.5s");
  expect(done[0]).toHaveTextContent("$0.0000");
  expect(done[1]).toHaveTextContent("no provider connected");
  expect(done[1]).toHaveTextContent("$0.1235");
  for (const card of [...open, ...done]) {
    expect(within(card).getByRole("button", { name: "Delete" })).toHaveAttribute(
      "title",
      "Delete (not yet available)",
    );
    expect(within(card).getByRole("button", { name: "Delete" })).toBeDisabled();
  }
});

it("creates a task from the trimmed text with Ctrl+Enter, once, then loads again", async () => {
  const user = userEvent.setup();
  const created = deferred<AgentTask>();
  createTask.mockReturnValueOnce(created.promise);
  render(<TasksTab />);
  await screen.findByText("No tasks yet. Create one above.");

  await user.type(box(), "   ");
  expect(createButton()).toBeDisabled();
  await user.keyboard("{Control>}{Enter}{/Control}");
  expect(createTask).not.toHaveBeenCalled();

  await user.clear(box());
  await user.type(box(), "  summarise{Enter}the notes ");
  expect(box()).toHaveValue("  summarise\nthe notes ");
  listTasks.mockResolvedValue([task({ id: "n", description: "summarise\nthe notes" })]);
  await user.keyboard("{Control>}{Enter}{/Control}");
  await user.keyboard("{Meta>}{Enter}{/Meta}");
  expect(createTask).toHaveBeenCalledTimes(1);
  expect(createTask).toHaveBeenCalledWith("summarise\nthe notes");
  expect(createButton()).toBeDisabled();

  await act(async () => created.resolve(task({})));
  expect(toast.success).toHaveBeenCalledWith("Task created");
  expect(box()).toHaveValue("");
  expect(await screen.findByText("1 task total")).toBeInTheDocument();
  expect(listTasks).toHaveBeenCalledTimes(2);
});

it("keeps the text and shows the error when a create fails", async () => {
  const user = userEvent.setup();
  createTask.mockRejectedValueOnce(new Error("Sidecar 500: Internal Server Error for /agent/task"));
  render(<TasksTab />);
  await user.type(box(), "fix it");
  await user.click(createButton());
  expect(toast.error).toHaveBeenCalledWith("Error: Sidecar 500: Internal Server Error for /agent/task");
  expect(box()).toHaveValue("fix it");
  expect(createButton()).toBeEnabled();
});

it("skips a poll while the previous load is out, and an older answer never replaces a newer list", async () => {
  vi.useFakeTimers();
  const slow = deferred<AgentTask[]>();
  listTasks.mockReturnValueOnce(slow.promise);
  render(<TasksTab />);
  await act(async () => vi.advanceTimersByTime(3_000 * 3));
  expect(listTasks).toHaveBeenCalledTimes(1);

  // A refresh goes out beside the slow load and answers first.
  listTasks.mockResolvedValueOnce([task({ id: "new", description: "newer" })]);
  await act(async () => screen.getByRole("button", { name: "Refresh" }).click());
  expect(screen.getByText("newer")).toBeInTheDocument();
  await act(async () => slow.resolve([task({ id: "old", description: "older" })]));
  expect(screen.getByText("newer")).toBeInTheDocument();
  expect(screen.queryByText("older")).not.toBeInTheDocument();

  listTasks.mockResolvedValue([task({ id: "next", description: "latest" })]);
  await act(async () => vi.advanceTimersByTime(3_000));
  expect(listTasks).toHaveBeenCalledTimes(3);
  expect(screen.getByText("latest")).toBeInTheDocument();
});

it("aborts what is out and polls no more once unmounted", async () => {
  vi.useFakeTimers();
  const out = deferred<AgentTask[]>();
  listTasks.mockReturnValueOnce(out.promise);
  const { unmount } = render(<TasksTab />);
  const { signal } = listTasks.mock.calls[0][0] as { signal: AbortSignal };
  expect(signal.aborted).toBe(false);
  unmount();
  expect(signal.aborted).toBe(true);
  await act(async () => vi.advanceTimersByTime(30_000));
  expect(listTasks).toHaveBeenCalledTimes(1);
});

it("keeps the list when a load fails", async () => {
  vi.useFakeTimers();
  listTasks.mockResolvedValueOnce([task({ description: "kept" })]);
  render(<TasksTab />);
  await act(async () => {});
  listTasks.mockRejectedValueOnce(new Error("Sidecar unreachable"));
  await act(async () => vi.advanceTimersByTime(3_000));
  expect(screen.getByText("kept")).toBeInTheDocument();
});
