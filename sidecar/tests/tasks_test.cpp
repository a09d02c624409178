// The agent task family of the real sidecar: a task run through the fake provider, tasks and
// their limits, schedules firing, file watchers, hosts from the configuration file, and tasks
// kept across a restart.
#include <ctime>
#include <fstream>

#include "support/tasks_fixture.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(Tasks, ATaskIsStoredWithTheSidecarsOwnIdAndListedNewestFirst) {
  auto first = api().post("/agent/task", {{"description", "  first job  "}, {"id", "mine"}});
  ASSERT_EQ(first.status, 200) << first.body;
  auto task = first.body_json();
  EXPECT_EQ(task["description"], "first job");
  EXPECT_NE(task["id"], "mine");
  EXPECT_EQ(task["id"].get<std::string>().rfind("task_", 0), 0u);
  EXPECT_EQ(task["status"], "pending");
  EXPECT_TRUE(task["created_at"].is_number_integer());

  auto second = api().post("/agent/task", {{"description", "second job"}}).body_json();
  auto list = task_list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second["id"]);
  EXPECT_EQ(list[1]["id"], task["id"]);
  EXPECT_EQ(api().get("/agent/task/" + task["id"].get<std::string>()).body_json()["description"],
            "first job");
  EXPECT_EQ(api().get("/agent/task/task_unknown").status, 404);
}

struct Refused {
  const char* why;
  json body;
  long status;
  const char* error;
};

TEST_F(Tasks, RefusesTasksAndSchedulesOutsideTheirLimits) {
  std::string long_text(32 * 1024 + 1, 'x');
  const std::vector<std::pair<std::string, Refused>> cases = {
      {"/agent/task", {"no description", json::object(), 400, "description must not be empty"}},
      {"/agent/task", {"blank", {{"description", " \n\t "}}, 400, "description must not be empty"}},
      {"/agent/task", {"not a text", {{"description", 5}}, 400, "description must be a text"}},
      {"/agent/task",
       {"too long", {{"description", long_text}}, 413, "description is longer than 32768 bytes"}},
      {"/agent/task",
       {"a provider without a model",
        {{"description", "x"}, {"provider", "openai"}},
        400,
        "provider needs a model"}},
      {"/agent/schedule", {"no cron", {{"description", "x"}}, 400, "cron must not be empty"}},
      {"/agent/schedule",
       {"a bad cron",
        {{"cron", "61 * * * *"}, {"description", "x"}},
        400,
        "Invalid cron expression: minute: 61 is out of range 0-59"}},
      {"/agent/schedule",
       {"a cron that never matches",
        {{"cron", "0 0 31 2 *"}, {"description", "x"}},
        400,
        "Invalid cron expression: it never matches a day of the calendar"}},
      {"/agent/schedule",
       {"a long cron",
        {{"cron", std::string(300, '*')}, {"description", "x"}},
        413,
        "cron is longer than 256 bytes"}},
      {"/agent/schedule",
       {"no description", {{"cron", "* * * * *"}}, 400, "description must not be empty"}},
      {"/agent/schedule",
       {"a long description",
        {{"cron", "* * * * *"}, {"description", long_text}},
        413,
        "description is longer than 32768 bytes"}},
  };
  for (const auto& [path, c] : cases) {
    auto response = api().post(path, c.body);
    ASSERT_EQ(response.status, c.status) << c.why << ": " << response.error << response.body;
    EXPECT_EQ(response.body_json().value("error", ""), c.error) << c.why;
    EXPECT_EQ(response.reason, c.error) << c.why;  // what the form's toast shows
  }
  auto elsewhere = api().post("/agent/task", {{"description", "x"}},
                              {"x-velmora-directory: " + (data_.path() / "missing").string()});
  EXPECT_EQ(elsewhere.status, 400) << elsewhere.body;
  EXPECT_TRUE(task_list().empty());
  EXPECT_TRUE(api().get("/agent/schedules").body_json().empty());
}

TEST_F(Tasks, ATaskRunsItsDescriptionInASessionOfItsOwnAndCompletesWithItsCost) {
  FakeProvider provider;
  auto chunks = openai_stream({"Notes ", "summarised."});
  json usage = {{"id", "chatcmpl-1"},
                {"choices", json::array()},
                {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}, {"cost", 0.0042}}}};
  chunks[chunks.size() - 2] = "data: " + usage.dump() + "\n\n";
  provider.script({streamed(chunks)});
  connect_provider("openai", provider.base_url(), "sk-test-task-key-0000000");

  auto made = api().post("/agent/task",
                         {{"description", "Summarise the notes\nin three lines"},
                          {"provider", "openai"},
                          {"model", "gpt-4o"}},
                         {"x-velmora-directory: " + folder()});
  ASSERT_EQ(made.status, 200) << made.body;
  auto ended = wait_task_end(made.body_json()["id"]);
  EXPECT_EQ(ended["status"], "completed") << ended;
  EXPECT_DOUBLE_EQ(ended.value("cost", 0.0), 0.0042);
  EXPECT_EQ(ended["model"], "openai/gpt-4o");
  EXPECT_FALSE(ended.contains("error")) << ended;

  // The description was the prompt of a session made for the task, in the task's folder.
  std::string session_id = ended["session_id"];
  auto session = api().get("/session/" + session_id).body_json();
  EXPECT_EQ(session["title"], "Task: Summarise the notes");
  EXPECT_EQ(session["directory"], folder());
  auto stored = messages(session_id);
  ASSERT_EQ(stored.size(), 2u) << stored;
  EXPECT_EQ(stored[0]["parts"][0]["text"], "Summarise the notes\nin three lines");
  EXPECT_EQ(stored[1]["parts"][0]["text"], "Notes summarised.");
  ASSERT_TRUE(provider.wait_requests(1));
  EXPECT_NE(provider.requests()[0].body.find("Summarise the notes\\nin three lines"),
            std::string::npos);
}

TEST_F(Tasks, WithNoProviderATaskFailsWithTheReasonAndNeverCompletes) {
  auto task = api().post("/agent/task", {{"description", "summarise the notes"}}).body_json();
  auto ended = wait_task_end(task["id"]);
  EXPECT_EQ(ended["status"], "failed") << ended;
  EXPECT_EQ(ended.value("error", "").rfind("no provider connected", 0), 0u) << ended;
  EXPECT_FALSE(ended.contains("cost")) << ended;
  EXPECT_TRUE(ended["started_at"].is_number_integer());
  EXPECT_TRUE(ended["completed_at"].is_number_integer());
}

TEST_F(Tasks, TasksAndSchedulesAreKeptAcrossARestart) {
  auto task = api().post("/agent/task", {{"description", "kept"}}).body_json();
  auto ended = wait_task_end(task["id"]);
  auto schedule =
      api().post("/agent/schedule",
                 {{"name", "weekday"}, {"cron", "0 9 * * 1-5"}, {"description", "standup"}});
  ASSERT_EQ(schedule.status, 200) << schedule.body;

  restart();
  auto after = api().get("/agent/task/" + task["id"].get<std::string>()).body_json();
  EXPECT_EQ(after, ended);
  auto schedules = api().get("/agent/schedules").body_json();
  ASSERT_EQ(schedules.size(), 1u);
  EXPECT_EQ(schedules[0]["id"], schedule.body_json()["id"]);
  EXPECT_EQ(schedules[0]["next_run"], schedule.body_json()["next_run"]);
}

// The local wall-clock minute that begins at `when` as "M H * * *".
std::string cron_at(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return std::to_string(local.tm_min) + " " + std::to_string(local.tm_hour) + " * * *";
}

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(Tasks, AScheduleDueInTheNextMinuteFiresOnce) {
  // The sidecar's schedules follow a clock moved to a few seconds before a minute's end, so
  // the minute comes without waiting for the real one. It must still be far enough from the
  // end once the sidecar answers that the schedule is made before the minute it names.
  std::int64_t offset = 0;
  std::int64_t minute_ms = 0;  // the minute the schedule names, on the moved clock
  std::int64_t lead = 3000;
  constexpr std::int64_t kMargin = 1500;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::int64_t started = system_ms();
    offset = 60'000 - started % 60'000 - lead;
    minute_ms = started + offset + lead;
    client_.reset();
    ASSERT_EQ(sidecar_->stop(), 0);
    SidecarProcess::Options options;
    options.env["VELMORA_SCHEDULE_CLOCK_OFFSET_MS"] = std::to_string(offset);
    start(std::move(options));
    if (minute_ms - (system_ms() + offset) >= kMargin) break;
    lead += system_ms() - started;  // the start took most of the lead: give it more
  }
  ASSERT_GE(minute_ms - (system_ms() + offset), kMargin) << "no start was quick enough";
  std::time_t minute = static_cast<std::time_t>(minute_ms / 1000);

  auto made =
      api().post("/agent/schedule",
                 {{"name", "clean up"}, {"cron", cron_at(minute)}, {"description", "clean up"}});
  ASSERT_EQ(made.status, 200) << made.body;
  auto schedule = made.body_json();
  EXPECT_EQ(schedule["next_run"], static_cast<std::int64_t>(minute) * 1000);
  EXPECT_EQ(schedule["enabled"], true);
  EXPECT_FALSE(schedule.contains("last_run"));
  std::string id = schedule["id"];

  auto fired = wait_until([&] { return api().get("/agent/schedules").body_json(); },
                          [](const json& list) { return list[0].contains("last_run"); }, 90s);
  ASSERT_TRUE(fired[0].contains("last_run")) << fired;
  EXPECT_GE(fired[0]["last_run"].get<std::int64_t>(), static_cast<std::int64_t>(minute) * 1000);
  EXPECT_GT(fired[0]["next_run"].get<std::int64_t>(), fired[0]["last_run"].get<std::int64_t>());

  auto list = task_list();
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["description"], "[scheduled:" + id + "] clean up");
  wait_task_end(list[0]["id"]);
  EXPECT_EQ(task_list().size(), 1u);
}

TEST_F(Tasks, WatchersAndHostsComeFromTheConfigurationFileWithoutCredentials) {
  fs::path notes = projects_.path() / "notes.md";
  std::ofstream(notes) << "first\n";
  write_config(
      {{"watchers",
        {{{"id", "notes"}, {"description", "Summarise the notes"}, {"path", notes.string()}},
         {{"id", "site"},
          {"description", "Check the site"},
          {"url", "https://user:secret@example.test/status?token=abc"}},
         {{"id", "probe"}, {"command", {"/usr/bin/probe", "--token", "abc"}}}}},
       {"hosts",
        {{{"name", "build"},
          {"host", "build.example.test"},
          {"user", "ci"},
          {"port", 2222},
          {"password", "hunter2"},
          {"identity_file", "/home/u/.ssh/id"}},
         {{"host", "plain.example.test"}, {"user", "me"}}}}});
  restart();

  auto watchers = api().get("/agent/watchers").body_json();
  EXPECT_EQ(watchers, json::parse(R"([
    {"id": "notes", "path": ")" + notes.string() +
                                  R"(", "description": "Summarise the notes", "enabled": true},
    {"id": "site", "path": "https://example.test/status", "description": "Check the site", "enabled": true},
    {"id": "probe", "path": "/usr/bin/probe", "description": "", "enabled": true}
  ])"));
  auto hosts = api().get("/agent/hosts").body_json();
  EXPECT_EQ(hosts, json::parse(R"([
    {"id": "build", "name": "build", "host": "build.example.test", "user": "ci", "port": 2222},
    {"id": "plain.example.test", "name": "plain.example.test", "host": "plain.example.test", "user": "me"}
  ])"));

  // One save (several writes, then close) makes one task.
  {
    std::ofstream out(notes, std::ios::app);
    out << "second\n" << std::flush;
    out << "third\n";
  }
  auto list = wait_until([&] { return task_list(); }, [](const json& l) { return !l.empty(); });
  ASSERT_EQ(list.size(), 1u) << list;
  std::string description = list[0]["description"];
  EXPECT_EQ(description.rfind("[watcher:notes] Summarise the notes", 0), 0u) << description;
  EXPECT_NE(description.find(notes.string()), std::string::npos) << description;
  wait_task_end(list[0]["id"]);
  EXPECT_EQ(task_list().size(), 1u);
  auto triggered = api().get("/agent/watchers").body_json()[0];
  EXPECT_EQ(triggered["last_triggered"], list[0]["created_at"]);
}

}  // namespace
}  // namespace sidecar::testing
