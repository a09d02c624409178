// The agent panel's work against the real sidecar: a task that names no model runs on the
// first one its provider reports, schedules switched off and deleted, a task list that holds
// every kept task, and watchers of a URL and of a command.
#include "support/file_helpers.hpp"
#include "support/tasks_fixture.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A plain 200 answer with the given body. The watcher test uses it for ordinary text too, as the
// body is passed on unchecked.
FakeReply model_list(const std::string& body) {
  return {200, "application/json", {body}, {}, false};
}

// The request names no model, so the sidecar has to ask the provider for its list before it can
// run the task.
TEST_F(Tasks, ATaskWithoutAModelRunsOnTheFirstModelItsProviderReports) {
  struct Case {
    const char* name;
    const char* reported;
    const char* status;
    const char* model_or_error;
  };
  const Case cases[] = {
      {"a local server's model", R"({"data":[{"id":"llama3.2"},{"id":"qwen2.5"}]})", "completed",
       "ollama/llama3.2"},
      {"a server with no model", R"({"data":[]})", "failed", "Ollama reports no model"},
  };
  for (const auto& c : cases) {
    // A new provider for each case keeps the request counts apart. The script answers in order,
    // first the model list and then the chat; with an empty list the task fails before the second
    // answer is needed.
    FakeProvider ollama;
    ollama.script({model_list(c.reported), streamed(openai_stream({"Done."}))});
    connect_provider("ollama", ollama.base_url(), "");
    // As the agent panel sends it: a description alone.
    auto made = api().post("/agent/task", {{"description", "tidy the notes"}});
    ASSERT_EQ(made.status, 200) << made.body;
    auto ended = wait_task_end(made.body_json()["id"]);
    EXPECT_EQ(ended["status"], c.status) << c.name << ": " << ended;
    if (std::string(c.status) == "completed") {
      // The task records the model with its provider in front, ollama/llama3.2, while the provider
      // itself is sent the bare llama3.2.
      EXPECT_EQ(ended["model"], c.model_or_error) << c.name;
      auto seen = ollama.requests();
      ASSERT_EQ(seen.size(), 2u) << c.name;
      EXPECT_EQ(seen[0].target, "/v1/models");
      EXPECT_EQ(seen[1].body_json()["model"], "llama3.2");
    } else {
      // Tested as a prefix, so the message may go on after these words. The check below makes sure
      // the user is not told to choose a model when the provider has none.
      EXPECT_EQ(ended.value("error", "").rfind(c.model_or_error, 0), 0u) << c.name << ": " << ended;
      EXPECT_EQ(ended.value("error", "").find("no model chosen"), std::string::npos);
    }
  }
}

// Two schedules are made so that switching and deleting one can be seen to leave the other alone.
TEST_F(Tasks, AScheduleIsSwitchedOffAndOnAndDeletedForGood) {
  auto made = api().post("/agent/schedule", {{"cron", "* * * * *"}, {"description", "oops"}});
  ASSERT_EQ(made.status, 200) << made.body;
  std::string id = made.body_json()["id"];
  auto kept = api().post("/agent/schedule", {{"cron", "0 9 * * 1-5"}, {"description", "standup"}});
  std::string kept_id = kept.body_json()["id"];

  auto off = api().patch("/agent/schedule/" + id, {{"enabled", false}});
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.body_json()["enabled"], false);
  // A patch that names only enabled must leave the other fields as they were.
  EXPECT_EQ(off.body_json()["cron"], "* * * * *");
  // After a restart the state can only come from what was stored, so a change held in memory alone
  // would be lost here.
  restart();
  EXPECT_EQ(api().get("/agent/schedules").body_json()[0]["enabled"], false) << "stored";
  EXPECT_EQ(api().patch("/agent/schedule/" + id, {{"enabled", true}}).body_json()["enabled"], true);

  struct Refusal {
    const char* method;
    std::string path;
    json body;
    int status;
  };
  // Wrong input gives 400, whether enabled is no boolean or is missing; an unknown id gives 404.
  // The null body stands for a request sent without one.
  const Refusal refusals[] = {
      {"PATCH", "/agent/schedule/" + id, {{"enabled", "no"}}, 400},
      {"PATCH", "/agent/schedule/" + id, json::object(), 400},
      {"PATCH", "/agent/schedule/sch_none", {{"enabled", false}}, 404},
      {"DELETE", "/agent/schedule/sch_none", nullptr, 404},
  };
  for (const auto& r : refusals) {
    auto response = api().request(r.method, r.path, r.body.is_null() ? "" : r.body.dump());
    EXPECT_EQ(response.status, r.status) << r.method << " " << r.path << ": " << response.body;
  }

  ASSERT_EQ(api().del("/agent/schedule/" + id).status, 200);
  restart();
  auto left = api().get("/agent/schedules").body_json();
  ASSERT_EQ(left.size(), 1u) << left;
  EXPECT_EQ(left[0]["id"], kept_id);
  // Deleting again finds nothing, so the second attempt is a 404 and not a repeated success.
  EXPECT_EQ(api().del("/agent/schedule/" + id).status, 404);
}

TEST_F(Tasks, TheListHoldsEveryKeptTaskNotOnlyTheNewest500) {
  // One more than 500: the list runs from newest to oldest, so a cap at 500 would drop "job 0" and
  // end with "job 1".
  constexpr int kMade = 501;
  for (int i = 0; i < kMade; ++i) {
    ASSERT_EQ(api().post("/agent/task", {{"description", "job " + std::to_string(i)}}).status, 200);
  }
  auto list = task_list();
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kMade));
  EXPECT_EQ(list.back()["description"], "job 0");
}

// Both watchers poll at the same interval, so the site's request count serves as a clock for the
// probe, whose runs cannot be counted from here.
TEST_F(Tasks, WatchersOfAUrlAndOfACommandTriggerWhenTheAnswerChanges) {
  FakeProvider site;
  // The first answer is the baseline; the same again is no change; then it changes.
  site.script({model_list("up"), model_list("up")});
  // Given once the two scripted answers are used up, and to each later request. An error status is
  // an answer like others, so going from up to down counts as a change.
  site.reply_with({503, "text/plain", {"down"}, {}, false});
  fs::path probe = projects_.path() / "probe.txt";
  put(probe, "green\n");
  write_config({{"watchers",
                 {{{"id", "site"},
                   {"description", "Check the site"},
                   {"url", site.base_url() + "/status"},
                   {"interval", 1}},
                  {{"id", "probe"},
                   {"description", "Check the probe"},
                   {"command", {"cat", probe.string()}},
                   {"interval", 1}}}}});
  // The watchers were written straight to the configuration, which the sidecar takes up when it
  // starts again.
  restart();

  auto of = [&](const std::string& id) {
    json out = json::array();
    for (const auto& task : task_list()) {
      // The closing bracket is part of the prefix, so an id that merely begins with this one does
      // not match.
      if (task["description"].get<std::string>().rfind("[watcher:" + id + "]", 0) == 0)
        out.push_back(task);
    }
    return out;
  };
  auto fired = wait_until([&] { return of("site"); }, [](const json& l) { return !l.empty(); });
  ASSERT_EQ(fired.size(), 1u) << task_list();
  // The baseline, the repeat and the change take three requests, so a task made sooner would have
  // come from an unchanged answer.
  EXPECT_GE(site.requests().size(), 3u);
  EXPECT_EQ(site.requests()[0].target, "/v1/status");
  EXPECT_EQ(fired[0]["description"].get<std::string>().rfind("[watcher:site] Check the site", 0),
            0u);

  // The probe, asked as often as the site, has given its first output again by now; it
  // changes while the site goes on being asked.
  ASSERT_TRUE(site.wait_requests(4));
  EXPECT_TRUE(of("probe").empty()) << "an unchanged output triggers nothing";
  // Changed only after the check above, so the task that follows can only be due to the new
  // content.
  put(probe, "red\n");
  auto probed = wait_until([&] { return of("probe"); }, [](const json& l) { return !l.empty(); });
  ASSERT_EQ(probed.size(), 1u) << task_list();
  // By the sixth request the site has said "down" several times, which makes the single task below
  // meaningful.
  ASSERT_TRUE(site.wait_requests(6)) << "it goes on polling";
  EXPECT_EQ(of("site").size(), 1u) << "a steady answer triggers only once";
  auto listed = api().get("/agent/watchers").body_json();
  // The second watcher runs cat on a file; the list names the program and leaves out its argument.
  EXPECT_EQ(listed[1]["path"], "cat") << "the program alone is shown";
  EXPECT_EQ(listed[1]["enabled"], true);
}

}  // namespace
}  // namespace sidecar::testing
