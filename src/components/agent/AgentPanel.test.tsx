import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { gateway } from "../../lib/gateway";
import { AgentPanel } from "./AgentPanel";

beforeEach(() => {
  vi.spyOn(gateway.agent, "listTasks").mockResolvedValue([]);
  vi.spyOn(gateway.agent, "listSchedules").mockResolvedValue([]);
  vi.spyOn(gateway.agent, "listWatchers").mockResolvedValue([]);
  vi.spyOn(gateway.agent, "listHosts").mockResolvedValue([]);
  vi.spyOn(gateway.backup, "status").mockResolvedValue({});
  vi.spyOn(gateway.backup, "list").mockResolvedValue([]);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const selected = () => screen.getByRole("tab", { selected: true }).textContent;

it("shows its header and six sub-tabs, opening on Tasks", async () => {
  render(<AgentPanel />);
  expect(screen.getByRole("heading", { name: "Agent" })).toBeInTheDocument();
  expect(screen.getByText("Manage tasks, schedules, watchers, hosts, and backups.")).toBeInTheDocument();
  const bar = screen.getByRole("tablist", { name: "Agent sub-tabs" });
  expect([...bar.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent)).toEqual([
    "Tasks",
    "Schedules",
    "Watchers",
    "Hosts",
    "Stats",
    "Backup",
  ]);
  expect(selected()).toBe("Tasks");
  expect(await screen.findByText("No tasks yet. Create one above.")).toBeInTheDocument();
  expect(screen.getAllByRole("tabpanel")).toHaveLength(1);
});

it("selects by click, by keyboard focus with wrapping arrows, and not by a Ctrl-click", async () => {
  const user = userEvent.setup();
  render(<AgentPanel />);
  await user.click(screen.getByRole("tab", { name: "Hosts" }));
  expect(selected()).toBe("Hosts");
  expect(await screen.findByText("No hosts configured.")).toBeInTheDocument();

  fireEvent.mouseDown(screen.getByRole("tab", { name: "Stats" }), { button: 0, ctrlKey: true });
  expect(selected()).toBe("Hosts");

  await user.click(screen.getByRole("tab", { name: "Tasks" }));
  await user.keyboard("{ArrowLeft}");
  expect(selected()).toBe("Backup");
  await user.keyboard("{ArrowRight}");
  expect(selected()).toBe("Tasks");
  await user.keyboard("{ArrowRight}");
  expect(selected()).toBe("Schedules");
});

it("polls tasks only while their tab is shown and loads them afresh on return", async () => {
  vi.useFakeTimers();
  const listTasks = vi.mocked(gateway.agent.listTasks);
  render(<AgentPanel />);
  await act(async () => {});
  expect(listTasks).toHaveBeenCalledTimes(1);
  await act(async () => vi.advanceTimersByTime(3_000));
  expect(listTasks).toHaveBeenCalledTimes(2);

  await act(async () => {
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Schedules" }), { button: 0 });
  });
  expect(selected()).toBe("Schedules");
  await act(async () => vi.advanceTimersByTime(9_000));
  expect(listTasks).toHaveBeenCalledTimes(2);
  expect(gateway.agent.listSchedules).toHaveBeenCalledTimes(2);

  await act(async () => {
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Tasks" }), { button: 0 });
  });
  expect(listTasks).toHaveBeenCalledTimes(3);
  await act(async () => vi.advanceTimersByTime(9_000));
  expect(gateway.agent.listSchedules).toHaveBeenCalledTimes(2);
});
