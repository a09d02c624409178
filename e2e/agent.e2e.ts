// The agent panel against the real sidecar: a task run through the fake provider from the
// panel to its end, a schedule with its next run, switched off and deleted, the statistics of
// a few tasks, and a backup made and restored from the backup tab.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { FakeProvider } from "./support/fakeProvider.js";
import { Sidecar, sidecarCall } from "./support/sidecar.js";

let sidecar: Sidecar;
let provider: FakeProvider;
let browser: Browser;
let page: Page;

interface Task {
  id: string;
  description: string;
  status: string;
}
interface Schedule {
  id: string;
  next_run: number;
}

before(async () => {
  sidecar = await Sidecar.start();
  provider = await FakeProvider.start();
  browser = await openBrowser();
  page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  await page.locator("#main-layout").waitFor();
  // Backups made in the background stay out of what the test reads.
  await call("PATCH", "/config", {
    autobackup: false,
    model: "openai/fake-model",
    provider: { openai: { options: { baseURL: provider.baseURL, apiKey: "sk-e2e-0123456789abcdef" } } },
  });
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await provider.close();
  await sidecar.dispose();
});

const call = <T = unknown>(method: string, path: string, body?: unknown) =>
  sidecarCall<T>(sidecar, method, path, body);

/** Waits until every task the sidecar lists has ended. */
async function tasksEnded(): Promise<Task[]> {
  for (;;) {
    const tasks = await call<Task[]>("GET", "/agent/tasks");
    if (tasks.every((task) => task.status === "completed" || task.status === "failed")) return tasks;
    await new Promise((done) => setTimeout(done, 100));
  }
}

const panel = () => page.getByRole("tabpanel", { name: "Agent" });

async function subTab(name: string) {
  await panel().getByRole("tablist", { name: "Agent sub-tabs" }).getByRole("tab", { name }).click();
}

test("a task created in the panel moves from In Progress to Completed with its cost", async () => {
  provider.script({ pieces: ["Notes", " summarised."], holdAfter: 1, cost: 0.0042 });
  await subTab("Tasks");
  await panel().getByRole("textbox").fill("Summarise the meeting notes");
  await panel().getByRole("button", { name: "Create" }).click();
  await page.getByText("Task created").waitFor();

  const open = panel().getByRole("region", { name: "In Progress" }).getByRole("listitem");
  await open.getByText("Summarise the meeting notes").waitFor();
  await provider.whenHeld();
  await open.getByText("running").waitFor();
  provider.release();

  const done = panel().getByRole("region", { name: "Completed" }).getByRole("listitem");
  await done.getByText("Summarise the meeting notes").waitFor();
  await done.getByText("completed").waitFor();
  await done.getByText("$0.0042").waitFor();
  assert.equal(await panel().getByRole("region", { name: "In Progress" }).count(), 0);
  assert.equal(await panel().getByText("1 task total").count(), 1);
});

test("a schedule added in the panel shows its next run", async () => {
  await subTab("Schedules");
  await panel().getByText("No schedules yet.").waitFor();
  await panel().getByPlaceholder("Cron expression — e.g. 0 9 * * 1-5").fill("0 9 * * 1-5");
  await panel().getByPlaceholder("Description — what should the agent do?").fill("Morning standup notes");
  await panel().getByRole("button", { name: "Add" }).click();
  await page.getByText("Schedule created").waitFor();

  const [schedule] = await call<Schedule[]>("GET", "/agent/schedules");
  const next = await page.evaluate((ms) => new Date(ms).toLocaleString(), schedule.next_run);
  const row = panel().getByRole("listitem");
  await row.getByText("Morning standup notes").waitFor();
  await row.getByText(`Last run: — · Next: ${next}`).waitFor();
  await panel().getByText("1 schedule", { exact: true }).waitFor();
  const local = await page.evaluate((ms) => {
    const date = new Date(ms);
    return { day: date.getDay(), hour: date.getHours(), minute: date.getMinutes() };
  }, schedule.next_run);
  assert.deepEqual({ hour: local.hour, minute: local.minute }, { hour: 9, minute: 0 });
  assert.ok(local.day >= 1 && local.day <= 5, `a weekday: ${local.day}`);
});

test("a schedule's switch turns it off and on, and its delete button removes it once confirmed", async () => {
  await subTab("Schedules");
  const row = panel().getByRole("listitem").filter({ hasText: "Morning standup notes" });
  const enabled = async () => (await call<{ enabled: boolean }[]>("GET", "/agent/schedules"))[0].enabled;

  await row.getByRole("switch", { name: "Enabled" }).click();
  await row.getByText("(disabled)").waitFor();
  assert.equal(await enabled(), false);
  await row.getByRole("switch", { name: "Enabled" }).click();
  await row.getByText("(disabled)").waitFor({ state: "detached" });
  assert.equal(await enabled(), true);

  page.once("dialog", (dialog) => void dialog.dismiss());
  await row.getByRole("button", { name: "Delete" }).click();
  assert.equal((await call<Schedule[]>("GET", "/agent/schedules")).length, 1, "refused: kept");
  page.once("dialog", (dialog) => {
    assert.match(dialog.message(), /^Delete the schedule "0 9 \* \* 1-5"/);
    void dialog.accept();
  });
  await row.getByRole("button", { name: "Delete" }).click();
  await panel().getByText("No schedules yet.").waitFor();
  assert.deepEqual(await call("GET", "/agent/schedules"), []);
});

test("the statistics count the tasks by status, source, cost and model", async () => {
  // A provider that is not configured fails the first; the fake provider answers the second.
  await call("POST", "/agent/task", { description: "Check the build", model: "absent/none" });
  await tasksEnded();
  provider.script({ pieces: ["Checked."], cost: 0.001 });
  await call("POST", "/agent/task", { description: "Check the links" });
  const tasks = await tasksEnded();
  assert.deepEqual(tasks.map((task) => task.status).sort(), ["completed", "completed", "failed"]);

  await subTab("Stats");
  await panel().getByText("Total tasks").waitFor();
  const figure = (title: string) => panel().getByText(title, { exact: true }).locator("xpath=..");
  assert.match(await figure("Total tasks").innerText(), /3/);
  assert.match(await figure("Success rate").innerText(), /66\.7%\s*2 completed/);
  const status = panel().getByRole("region", { name: "By status" });
  assert.match(await status.innerText(), /2\s*Completed\s*1\s*Failed\s*0\s*Running\s*0\s*Pending/);
  const source = panel().getByRole("region", { name: "By source" });
  assert.match(await source.innerText(), /3\s*Manual\s*0\s*Scheduled\s*0\s*Watcher/);
  const cost = panel().getByRole("region", { name: "Cost" });
  assert.match(await cost.innerText(), /\$0\.0052\s*across 2 tasks with cost data/);
  await panel().getByRole("region", { name: "Models used" }).getByText("openai/fake-model").waitFor();
});

test("a backup made in the backup tab is restored from it", async () => {
  const before = (await tasksEnded()).map((task) => task.id);
  await subTab("Backup");
  await panel().getByText("No backups yet.").waitFor();
  await panel().getByRole("button", { name: "Back up now" }).click();
  await page.getByText("Backup started").waitFor();
  await panel().getByText("Backup history").waitFor();
  assert.equal(await panel().getByRole("button", { name: "Restore" }).count(), 1);

  // What comes after the backup is gone once it is restored.
  const later = await call<Task>("POST", "/agent/task", { description: "Made after the backup" });
  await tasksEnded();
  // The page reads the sessions afresh, the task's among them, and opens that one.
  await page.reload();
  await page.locator("#main-layout").waitFor();
  const title = "Task: Made after the backup";
  const gone = page.getByLabel("Sidebar").getByRole("listitem", { name: title, exact: true });
  await gone.click();
  const thread = page.locator("[data-component=thread-pane]");
  await thread.getByText("Made after the backup").waitFor();
  await subTab("Backup");
  await panel().getByText("Backup history").waitFor();
  page.once("dialog", (dialog) => {
    assert.match(dialog.message(), /^Restore backup from .+\? Current session data will be replaced\.$/);
    void dialog.accept();
  });
  await panel().getByRole("button", { name: "Restore" }).click();
  await page.getByText("Restore complete").waitFor();
  const tasks = await call<Task[]>("GET", "/agent/tasks");
  assert.deepEqual(
    tasks.map((task) => task.id),
    before,
  );
  assert.ok(!tasks.some((task) => task.id === later.id));
  // Nothing on screen names the session the restore removed.
  await gone.waitFor({ state: "detached" });
  await thread.getByText("Made after the backup").waitFor({ state: "detached" });
  const current = await page.locator("[aria-current=true]").allTextContents();
  assert.ok(!current.some((text) => text.includes(title)), current.join());
});
