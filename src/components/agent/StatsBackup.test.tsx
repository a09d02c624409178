import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { gateway, type BackupItem } from "../../lib/gateway";
import { BackupTab } from "./BackupTab";
import { StatsTab } from "./StatsTab";
import { deferred, task } from "./testing";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

afterEach(() => {
  vi.restoreAllMocks();
  vi.mocked(toast.success).mockReset();
  vi.mocked(toast.error).mockReset();
});

describe("stats", () => {
  it("shows its figures in cards and boxes", async () => {
    vi.spyOn(gateway.agent, "listTasks").mockResolvedValue([
      task({ status: "completed", started_at: 1_000, completed_at: 3_000, cost: 0.5, model: "fake/small" }),
      task({ status: "failed", description: "[scheduled:s] x" }),
      task({ status: "pending", description: "[watcher:w] y" }),
    ]);
    render(<StatsTab />);
    expect(screen.getByText("Loading stats…")).toBeInTheDocument();
    expect(await screen.findByText("33.3%")).toBeInTheDocument();
    expect(screen.getByText("1 completed")).toBeInTheDocument();
    expect(screen.getByText("Total tasks").nextSibling).toHaveTextContent("3");
    expect(screen.getByText("Avg runtime").nextSibling).toHaveTextContent("2.0s");
    expect(screen.getByText("Median runtime").nextSibling).toHaveTextContent("2.0s");
    const status = screen.getByRole("region", { name: "By status" });
    expect(within(status).getByText("Failed").previousSibling).toHaveTextContent("1");
    expect(within(status).getByText("Running").previousSibling).toHaveTextContent("0");
    const source = screen.getByRole("region", { name: "By source" });
    expect(within(source).getByText("Manual").previousSibling).toHaveTextContent("1");
    expect(within(source).getByText("Watcher").previousSibling).toHaveTextContent("1");
    const cost = screen.getByRole("region", { name: "Cost" });
    expect(cost).toHaveTextContent("$0.5000");
    expect(cost).toHaveTextContent("across 1 task with cost data");
    expect(screen.getByRole("region", { name: "Models used" })).toHaveTextContent("fake/small1");
  });

  it("leaves out the cost and model boxes without such data", async () => {
    vi.spyOn(gateway.agent, "listTasks").mockResolvedValue([task({})]);
    render(<StatsTab />);
    await screen.findByText("Total tasks");
    expect(screen.queryByRole("region", { name: "Cost" })).not.toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Models used" })).not.toBeInTheDocument();
  });

  it("shows its empty state after a failed load", async () => {
    vi.spyOn(gateway.agent, "listTasks").mockRejectedValue(new Error("Sidecar unreachable"));
    render(<StatsTab />);
    expect(await screen.findByText("No task data yet.")).toBeInTheDocument();
    expect(screen.getByText("Stats will appear after the first task runs.")).toBeInTheDocument();
  });
});

describe("backup", () => {
  const item = (fields: Partial<BackupItem>): BackupItem => ({
    timestamp: Date.UTC(2025, 0, 31, 9, 5),
    size: 2_048,
    file_count: 1,
    path: "/b/one.db",
    ...fields,
  });

  const card = (title: string) => screen.getByText(title).parentElement!;

  it("shows its summary, folder and history from both answers", async () => {
    const older = item({ timestamp: Date.UTC(2025, 0, 30), size: 1_024, file_count: 3 });
    vi.spyOn(gateway.backup, "status").mockResolvedValue({ backup_path: "/home/me/backups" });
    vi.spyOn(gateway.backup, "list").mockResolvedValue([item({}), older]);
    render(<BackupTab />);
    expect(card("Total backups")).toHaveTextContent("…");
    expect(await screen.findByText("Backup history")).toBeInTheDocument();
    expect(card("Last backup")).toHaveTextContent(new Date(item({}).timestamp).toLocaleString());
    expect(card("Total backups")).toHaveTextContent("2");
    expect(card("Total size")).toHaveTextContent("3.0 KB");
    expect(screen.getByText("/home/me/backups")).toBeInTheDocument();
    const rows = screen.getAllByRole("listitem");
    expect(rows[0]).toHaveTextContent("1 file · 2.0 KB");
    expect(rows[1]).toHaveTextContent("3 files · 1.0 KB");
    expect(within(rows[0]).getByRole("button", { name: "Restore" })).toHaveAttribute(
      "title",
      "Restore this backup",
    );
  });

  it("shows nothing new when either request fails", async () => {
    vi.spyOn(gateway.backup, "status").mockRejectedValue(new Error("Sidecar 500"));
    vi.spyOn(gateway.backup, "list").mockResolvedValue([item({})]);
    render(<BackupTab />);
    expect(await screen.findByText("No backups yet.")).toBeInTheDocument();
    expect(screen.getByText('Click "Back up now" to create the first backup.')).toBeInTheDocument();
    expect(card("Last backup")).toHaveTextContent("Never");
    expect(card("Total backups")).toHaveTextContent("0");
    expect(card("Total size")).toHaveTextContent("0 B");
  });

  it("backs up now and loads again, or shows the error", async () => {
    const user = userEvent.setup();
    vi.spyOn(gateway.backup, "status").mockResolvedValue({});
    const list = vi.spyOn(gateway.backup, "list").mockResolvedValue([]);
    const made = deferred<void>();
    const now = vi.spyOn(gateway.backup, "now").mockReturnValueOnce(made.promise);
    render(<BackupTab />);
    await screen.findByText("No backups yet.");
    list.mockResolvedValue([item({})]);
    await user.click(screen.getByRole("button", { name: "Back up now" }));
    expect(screen.getByRole("button", { name: "Back up now" })).toBeDisabled();
    await act(async () => made.resolve());
    expect(now).toHaveBeenCalledWith();
    expect(toast.success).toHaveBeenCalledWith("Backup started");
    expect(await screen.findByText("1 file · 2.0 KB")).toBeInTheDocument();

    now.mockRejectedValueOnce(new Error("Sidecar 500: Internal Server Error for /backup/now"));
    await user.click(screen.getByRole("button", { name: "Back up now" }));
    expect(toast.error).toHaveBeenCalledWith("Error: Sidecar 500: Internal Server Error for /backup/now");
    expect(screen.getByRole("button", { name: "Back up now" })).toBeEnabled();
  });

  it("restores after confirmation, reports only a confirmed restore as complete, and sends nothing on refusal", async () => {
    const user = userEvent.setup();
    vi.spyOn(gateway.backup, "status").mockResolvedValue({});
    vi.spyOn(gateway.backup, "list").mockResolvedValue([item({}), item({ timestamp: Date.UTC(2025, 0, 1) })]);
    const running = deferred<void>();
    const restore = vi.spyOn(gateway.backup, "restore").mockReturnValueOnce(running.promise);
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    render(<BackupTab />);
    const [first, second] = await screen.findAllByRole("button", { name: "Restore" });

    await user.click(first);
    expect(confirm).toHaveBeenCalledWith(
      `Restore backup from ${new Date(item({}).timestamp).toLocaleString()}? Current session data will be replaced.`,
    );
    expect(restore).not.toHaveBeenCalled();

    confirm.mockReturnValue(true);
    await user.click(first);
    expect(restore).toHaveBeenCalledWith(item({}).timestamp);
    expect(first).toBeDisabled();
    expect(second).toBeDisabled();
    await act(async () => running.resolve());
    expect(toast.success).toHaveBeenCalledWith("Restore complete");
    expect(second).toBeEnabled();

    restore.mockRejectedValueOnce(new Error("The sidecar did not confirm the restore"));
    await user.click(second);
    expect(toast.error).toHaveBeenCalledWith("Error: The sidecar did not confirm the restore");
    expect(toast.success).toHaveBeenCalledTimes(1);
    expect(gateway.backup.list).toHaveBeenCalledTimes(1);
  });
});
