import { taskStats } from "./stats";
import { task } from "./testing";

const ran = (seconds: number, fields = {}) =>
  task({ status: "completed", started_at: 1_000, completed_at: 1_000 + seconds * 1000, ...fields });

it("gives the mean and the upper middle runtime of completed tasks only", () => {
  const stats = taskStats([
    ran(1),
    ran(4),
    ran(2),
    ran(3),
    task({ status: "failed", started_at: 1, completed_at: 99_000 }),
  ]);
  expect(stats.averageRuntime).toBe("2.5s");
  expect(stats.medianRuntime).toBe("3.0s");
});

it("counts runtimes only with both times present and not 0", () => {
  const stats = taskStats([
    ran(2),
    task({ status: "completed", started_at: 0, completed_at: 5_000 }),
    task({ status: "completed", started_at: 5 }),
  ]);
  expect(stats.averageRuntime).toBe("2.0s");
  expect(taskStats([task({ status: "running", started_at: 5 })]).medianRuntime).toBe("—");
});

it("counts every status against the success rate", () => {
  const stats = taskStats([ran(1), task({ status: "failed" }), task({ status: "running" })]);
  expect(stats.successRate).toBe("33.3%");
  expect([stats.completed, stats.failed, stats.running, stats.pending]).toEqual([1, 1, 1, 0]);
});

it.each([
  ["[scheduled:nightly] clean up", "scheduled"],
  ["[Scheduled:x] clean up", "manual"],
  ["[watcher:notes] summarise", "watcher"],
  ["summarise [watcher:notes]", "manual"],
])("counts %s as %s", (description, source) => {
  const stats = taskStats([task({ description })]);
  expect({ manual: stats.manual, scheduled: stats.scheduled, watcher: stats.watcher }).toEqual({
    manual: source === "manual" ? 1 : 0,
    scheduled: source === "scheduled" ? 1 : 0,
    watcher: source === "watcher" ? 1 : 0,
  });
});

it("sums the costs there are", () => {
  expect(taskStats([task({ cost: 0.5 }), task({})])).toEqual(
    expect.objectContaining({ cost: 0.5, costed: 1 }),
  );
  expect(taskStats([task({})]).costed).toBe(0);
});

it("lists the five most used models, ties in the order they first occur", () => {
  const models = ["a", "b", "c", "d", "e", "f"].map((model) => task({ model }));
  expect(taskStats(models).models).toEqual([
    ["a", 1],
    ["b", 1],
    ["c", 1],
    ["d", 1],
    ["e", 1],
  ]);
  const ranked = taskStats([
    task({ model: "x" }),
    task({ model: "" }),
    task({ model: "y" }),
    task({ model: "y" }),
  ]);
  expect(ranked.models).toEqual([
    ["y", 2],
    ["x", 1],
  ]);
});
