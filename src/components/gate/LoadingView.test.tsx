import { act, cleanup, render, screen } from "@testing-library/react";
import type { ServerReadyData } from "../../bindings";
import { fakeBridge } from "../../test/fakeBridge";
import { LoadingView } from "./LoadingView";

const ready: ServerReadyData = { url: "http://127.0.0.1:4100", username: "velmora", password: "pw" };

function setUp() {
  let channel: unknown;
  let answer: (value: ServerReadyData) => void = () => {};
  let refuse: (error: string) => void = () => {};
  const bridge = fakeBridge(
    {
      await_initialization: ({ events }) => {
        channel = events;
        return new Promise((resolve, reject) => {
          answer = resolve;
          refuse = reject;
        });
      },
    },
    "loading",
  );
  return {
    bridge,
    step: (phase: string) => act(() => bridge.send(channel, { phase })),
    answer: () => act(async () => answer(ready)),
    refuse: (error: string) => act(async () => refuse(error)),
    completions: () => bridge.emitted.filter((entry) => entry.event === "loading-window-complete"),
  };
}

const bar = () => screen.getByRole("progressbar", { name: "Database migration progress" });

afterEach(() => {
  cleanup();
  delete window.__VELMORA_INTERNALS__;
});

it("follows the migration and the phases and says complete once", async () => {
  const view = setUp();
  render(<LoadingView />);
  await vi.waitFor(() => expect(view.bridge.listening("sqlite-migration-progress")).toBe(true));
  expect(screen.getByRole("status")).toHaveTextContent("Just a moment...");
  expect(bar()).toHaveAttribute("aria-valuenow", "0");

  view.step("server_waiting");
  expect(screen.getByRole("status")).toHaveTextContent("Just a moment...");
  view.step("sqlite_waiting");
  expect(screen.getByRole("status")).toHaveTextContent("Migrating your database");
  expect(screen.getByText("This may take a couple of minutes")).toBeInTheDocument();
  act(() => view.bridge.emit("sqlite-migration-progress", { type: "InProgress", value: 40 }));
  expect(bar()).toHaveAttribute("aria-valuenow", "40");
  expect(bar().firstElementChild).toHaveStyle({ width: "40%" });
  act(() => view.bridge.emit("sqlite-migration-progress", { type: "Done" }));
  expect(bar()).toHaveAttribute("aria-valuenow", "100");
  expect(view.completions()).toHaveLength(0);

  view.step("done");
  expect(screen.getByRole("status")).toHaveTextContent("All done");
  await view.answer();
  view.step("done");
  expect(view.completions()).toEqual([{ event: "loading-window-complete", payload: null }]);
});

it("says complete when the command answers before the phase done arrives", async () => {
  const view = setUp();
  render(<LoadingView />);
  await view.answer();
  expect(view.completions()).toHaveLength(1);
  view.step("done");
  expect(bar()).toHaveAttribute("aria-valuenow", "100");
  expect(view.completions()).toHaveLength(1);
});

it("shows the shell's error when the command fails, and still lets the window close", async () => {
  const view = setUp();
  render(<LoadingView />);
  await view.refuse("Failed to get sidecar data");
  expect(screen.getByText("Failed to get sidecar data")).toBeInTheDocument();
  expect(view.completions()).toHaveLength(1);
});
