import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { gateway, type Host, type Schedule, type Watcher } from "../../lib/gateway";
import { hostAddress } from "./format";
import { HostsTab } from "./HostsTab";
import { SchedulesTab } from "./SchedulesTab";
import { deferred } from "./testing";
import { WatchersTab } from "./WatchersTab";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

afterEach(() => {
  vi.restoreAllMocks();
  vi.mocked(toast.success).mockReset();
  vi.mocked(toast.error).mockReset();
});

const schedule = (fields: Partial<Schedule>): Schedule => ({
  id: "s",
  cron: "0 9 * * 1-5",
  description: "standup",
  enabled: true,
  ...fields,
});

describe("schedules", () => {
  it("shows each schedule with its times and its controls", async () => {
    const last = Date.UTC(2025, 0, 2, 9, 0);
    vi.spyOn(gateway.agent, "listSchedules").mockResolvedValue([
      schedule({ id: "a", last_run: last, next_run: 0 }),
      schedule({ id: "b", cron: "*/5 * * * *", description: "poll", enabled: false }),
    ]);
    render(<SchedulesTab />);
    expect(await screen.findByText("2 schedules")).toBeInTheDocument();
    const [first, second] = screen.getAllByRole("listitem");
    expect(first).toHaveTextContent(`Last run: ${new Date(last).toLocaleString()} · Next: —`);
    expect(first).not.toHaveTextContent("(disabled)");
    expect(second).toHaveTextContent("*/5 * * * *(disabled)");
    expect(second).toHaveTextContent("Last run: — · Next: —");
    const toggle = within(first).getByRole("switch");
    expect(toggle).toBeEnabled();
    expect(toggle).toHaveAttribute("aria-checked", "true");
    expect(toggle).toHaveAttribute("title", "Toggle");
    expect(within(second).getByRole("switch")).toHaveAttribute("aria-checked", "false");
    expect(within(first).getByRole("button", { name: "Delete" })).toHaveAttribute("title", "Delete");
  });

  it("adds a schedule from the trimmed fields and loads again; a refusal keeps the fields", async () => {
    const user = userEvent.setup();
    const list = vi.spyOn(gateway.agent, "listSchedules").mockResolvedValue([]);
    const pending = deferred<Schedule>();
    const create = vi.spyOn(gateway.agent, "createSchedule").mockReturnValueOnce(pending.promise);
    render(<SchedulesTab />);
    expect(await screen.findByText("No schedules yet.")).toBeInTheDocument();
    expect(screen.getByText("Add a cron schedule above to automate recurring tasks.")).toBeInTheDocument();
    expect(screen.getByText("0 schedules")).toBeInTheDocument();

    const add = screen.getByRole("button", { name: "Add" });
    const cron = screen.getByPlaceholderText("Cron expression — e.g. 0 9 * * 1-5");
    const description = screen.getByPlaceholderText("Description — what should the agent do?");
    await user.type(cron, " 0 9 * * 1-5 ");
    expect(add).toBeDisabled();
    await user.type(description, "  ");
    expect(add).toBeDisabled();
    await user.type(description, "standup ");
    list.mockResolvedValue([schedule({})]);
    await user.click(add);
    await user.click(add);
    expect(create).toHaveBeenCalledTimes(1);
    expect(create).toHaveBeenCalledWith({ cron: "0 9 * * 1-5", description: "standup" });
    await act(async () => pending.resolve(schedule({})));
    expect(toast.success).toHaveBeenCalledWith("Schedule created");
    expect(await screen.findByText("1 schedule")).toBeInTheDocument();
    expect(cron).toHaveValue("");
    expect(description).toHaveValue("");

    create.mockRejectedValueOnce(new Error("Sidecar 400: Bad Request for /agent/schedule"));
    await user.type(cron, "61 * * * *");
    await user.type(description, "bad");
    await user.click(add);
    expect(toast.error).toHaveBeenCalledWith("Error: Sidecar 400: Bad Request for /agent/schedule");
    expect(cron).toHaveValue("61 * * * *");
    expect(description).toHaveValue("bad");
  });
});

describe("watchers", () => {
  const watcher = (fields: Partial<Watcher>): Watcher => ({
    id: "w",
    path: "/home/me/notes.md",
    description: "Summarise the notes",
    enabled: true,
    ...fields,
  });

  it("titles a watcher by its path when it has no description, with its state and last trigger", async () => {
    vi.spyOn(gateway.agent, "listWatchers").mockResolvedValue([
      watcher({ id: "a", last_triggered: Date.now() - 2 * 3_600_000 }),
      watcher({ id: "b", description: "", path: "/srv/inbox", enabled: false, last_triggered: 0 }),
    ]);
    render(<WatchersTab />);
    const [first, second] = await screen.findAllByRole("listitem");
    expect(first).toHaveTextContent("Summarise the notesenabled");
    expect(first).toHaveTextContent("Last triggered: 2h ago");
    expect(second.querySelector("p")).toHaveTextContent("/srv/inboxdisabled");
    expect(second).not.toHaveTextContent("Last triggered");
    expect(within(first).getByRole("button", { name: "Test" })).toHaveAttribute(
      "title",
      "Test watcher (not yet available)",
    );
    expect(screen.getByRole("button", { name: "+ Add watcher" })).toBeDisabled();
  });

  it("shows where watchers come from when there are none", async () => {
    vi.spyOn(gateway.agent, "listWatchers").mockRejectedValue(new Error("Sidecar unreachable"));
    render(<WatchersTab />);
    expect(await screen.findByText("No watchers configured.")).toBeInTheDocument();
    expect(screen.getByText("Watchers are defined in the velmora config file.")).toBeInTheDocument();
  });
});

describe("hosts", () => {
  const host = (port?: number): Host => ({ id: "h", name: "build", host: "build.example", user: "ci", port });

  it.each([
    [22, "ci@build.example"],
    [undefined, "ci@build.example"],
    [0, "ci@build.example"],
    [2222, "ci@build.example:2222"],
  ])("writes port %s as %s", (port, address) => {
    expect(hostAddress(host(port))).toBe(address);
  });

  it("shows a host with its disabled test, remove and command controls", async () => {
    vi.spyOn(gateway.agent, "listHosts").mockResolvedValue([host(2222)]);
    render(<HostsTab />);
    const row = await screen.findByRole("listitem");
    expect(row).toHaveTextContent("build");
    expect(row).toHaveTextContent("ci@build.example:2222");
    expect(within(row).getByRole("button", { name: "Test" })).toHaveAttribute(
      "title",
      "Test connection (not yet available)",
    );
    expect(within(row).getByRole("button", { name: "Remove" })).toHaveAttribute(
      "title",
      "Remove host (not yet available)",
    );
    expect(within(row).getByPlaceholderText("Remote command… (exec not yet available)")).toBeDisabled();
    expect(within(row).getByRole("button", { name: "Run" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "+ Add host" })).toHaveAttribute(
      "title",
      "Add host (not yet available)",
    );
  });

  it("says where hosts come from when there are none", async () => {
    vi.spyOn(gateway.agent, "listHosts").mockResolvedValue([]);
    render(<HostsTab />);
    expect(await screen.findByText("No hosts configured.")).toBeInTheDocument();
    expect(
      screen.getByText("Hosts are defined in the velmora config file and exposed via the sidecar API."),
    ).toBeInTheDocument();
  });
});
