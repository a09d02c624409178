// The initialisation commands, through the dispatcher as the page calls them.
#include "init/init_commands.hpp"

#include <future>

#include "init/init_state.hpp"
#include "lib/commands.hpp"
#include "server/harness.hpp"
#include "server/kill.hpp"
#include "support/dispatch.hpp"

namespace velmora::init {
namespace {

using nlohmann::json;
using testing::eventually;

using testing::Answer;

// A page's channel: the messages it received, in order.
struct PageChannel {
  // Guards messages and gone, which the sender may use on another thread while the test reads or
  // sets them.
  std::mutex mutex;
  std::vector<std::string> messages;
  bool gone = false;

  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

class InitCommands : public testing::SidecarTest {
 protected:
  // Holds a publisher for as long as the test runs, since a stream ends when the last publisher is
  // gone. Empty until publish_states() is called.
  std::optional<std::pair<PhasePublisher, PhaseReader>> cell;

  // The states as the start-up task puts them in place.
  PhasePublisher& publish_states() {
    cell.emplace(PhaseCell::create());
    // The promise may end with this function: its value is already set and lives on in the future.
    std::promise<ServerReadyData> ready;
    ready.set_value({"http://127.0.0.1:4096", "velmora", "pw"});
    app->state().manage(std::make_shared<ServerReadyState>(ServerReadyState{ready.get_future()}));
    app->state().manage(std::make_shared<InitState>(InitState{cell->second}));
    // The reference points into cell and stays good until the next call, which replaces the pair.
    return cell->first;
  }

  // Dispatches a command from the loading window and hands back a future for the answer. A channel
  // is needed just for commands that stream.
  std::future<Answer> call(const std::string& command, fw::Payload payload = json::object(),
                           const std::shared_ptr<PageChannel>& channel = nullptr) {
    auto open_channel = [channel](const json& value) -> std::optional<fw::ChannelSender> {
      // The token __CHANNEL__:7 is what the tests pass as events; it opens the given channel, and
      // other values open none.
      if (!channel || value != "__CHANNEL__:7") return std::nullopt;
      // The lambda keeps its own share of the channel, so a late send cannot reach a freed one.
      return fw::ChannelSender([channel](std::string text) {
        std::lock_guard lock(channel->mutex);
        if (channel->gone) return false;
        channel->messages.push_back(std::move(text));
        return true;
      });
    };
    return testing::dispatch(app, {command, std::move(payload), "loading", open_channel});
  }

  static Answer wait(std::future<Answer>& answer) {
    return testing::wait_for_answer(answer, testing::kPatience);
  }
};

TEST_F(InitCommands, RefusedBeforeTheStatesArePutInPlace) {
  auto config = call("get_server_config");
  EXPECT_EQ(
      wait(config).json,
      R"("state not managed for field `state` on command `get_server_config`. You must call `.manage()` before using this command")");
  auto channel = std::make_shared<PageChannel>();
  auto init = call("await_initialization", json{{"events", "__CHANNEL__:7"}}, channel);
  auto answer = wait(init);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(
      answer.json,
      R"("state not managed for field `state` on command `await_initialization`. You must call `.manage()` before using this command")");
}

TEST_F(InitCommands, ServerConfigAnswersTheSameDataEveryTime) {
  publish_states();
  // A std::future gives its value once; the second round shows that the state can be read again.
  for (int i = 0; i < 2; ++i) {
    auto config = call("get_server_config", fw::Bytes{});
    auto answer = wait(config);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(
        answer.json,
        R"({"serverURL":"http://127.0.0.1:4096","username":"velmora","password":"pw","platform":"desktop-command"})");
  }
}

TEST_F(InitCommands, ADroppedSenderIsReported) {
  // The optional allows the promise to be destroyed at a chosen point. Destroying it unfilled
  // leaves a broken_promise error in the future, which the command has to turn into its own
  // message.
  std::optional<std::promise<ServerReadyData>> unfilled(std::in_place);
  app->state().manage(std::make_shared<ServerReadyState>(ServerReadyState{unfilled->get_future()}));
  unfilled.reset();
  auto config = call("get_server_config");
  EXPECT_EQ(wait(config).json, R"("Failed to get sidecar data")");
}

TEST_F(InitCommands, PhasesStreamUntilDone) {
  auto& phase = publish_states();
  auto first = std::make_shared<PageChannel>();
  auto second = std::make_shared<PageChannel>();
  auto one = call("await_initialization", json{{"events", "__CHANNEL__:7"}}, first);
  auto two = call("await_initialization", json{{"events", "__CHANNEL__:7"}}, second);
  // Both streams must have sent the first phase before the next is published, or a slow one could
  // start at the later phase and miss server_waiting.
  ASSERT_TRUE(
      eventually([&] { return first->received().size() == 1 && second->received().size() == 1; }));
  EXPECT_EQ(one.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

  phase.publish(InitStep::SqliteWaiting);
  // Readers see the latest phase, so sqlite_waiting must arrive before Done replaces it.
  ASSERT_TRUE(eventually([&] { return first->received().size() == 2; }));
  {
    // The page went away: sends fail, and the stream still ends on done.
    std::lock_guard lock(second->mutex);
    second->gone = true;
  }
  phase.publish(InitStep::Done);
  auto answer = wait(one);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"url":"http://127.0.0.1:4096","username":"velmora","password":"pw"})");
  EXPECT_EQ(first->received(),
            (std::vector<std::string>{R"({"phase":"server_waiting"})",
                                      R"({"phase":"sqlite_waiting"})", R"({"phase":"done"})"}));
  EXPECT_TRUE(wait(two).ok);

  // After done: exactly one message, then the answer.
  auto late = std::make_shared<PageChannel>();
  auto three = call("await_initialization", json{{"events", "__CHANNEL__:7"}}, late);
  EXPECT_TRUE(wait(three).ok);
  EXPECT_EQ(late->received(), std::vector<std::string>{R"({"phase":"done"})"});
}

TEST_F(InitCommands, StreamEndsWhenEveryPublisherIsGone) {
  auto& phase = publish_states();
  auto channel = std::make_shared<PageChannel>();
  auto answer = call("await_initialization", json{{"events", "__CHANNEL__:7"}}, channel);
  ASSERT_TRUE(eventually([&] { return channel->received().size() == 1; }));
  // Without publishers no further phase can come, so the stream ends and the command still answers
  // with success although Done was never sent.
  phase.release();
  EXPECT_TRUE(wait(answer).ok);
  EXPECT_EQ(channel->received(), std::vector<std::string>{R"({"phase":"server_waiting"})"});
}

TEST_F(InitCommands, TheChannelArgumentIsRequired) {
  publish_states();
  auto missing = call("await_initialization");
  EXPECT_EQ(
      wait(missing).json,
      R"("invalid args `events` for command `await_initialization`: command await_initialization missing required key events")");
  // A channel is on offer here, but 5 is not a channel token, and the type check refuses it.
  auto wrong = call("await_initialization", json{{"events", 5}}, std::make_shared<PageChannel>());
  auto answer = wait(wrong);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(
      answer.json.rfind(
          R"("invalid args `events` for command `await_initialization`: invalid type: integer `5`)",
          0),
      0u)
      << answer.json;
}

TEST_F(InitCommands, KillSidecarAnswersNullForAnyPayload) {
  // The command takes no arguments, so even raw bytes are accepted as payload. With no server
  // running it still succeeds and leaves a log line.
  auto killed = call("kill_sidecar", fw::Bytes{1});
  auto answer = wait(killed);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_TRUE(logs.find(" INFO velmora_command_lib: Server not running\n"));
}

TEST(InitCommandSpecs, TakeTheirPlacesInTheRegistry) {
  TypeCollection types;
  auto specs = command_specs(types);
  // The pointer leads into specs, which must not change while it is in use; an unknown name gives
  // null.
  auto find = [&](const std::string& name) -> const CommandSpec* {
    for (const auto& spec : specs) {
      if (spec.name == name) return &spec;
    }
    return nullptr;
  };
  ASSERT_FALSE(specs.empty());
  // The first and last places are fixed, so a command added at either end fails here.
  EXPECT_EQ(specs.front().name, "kill_sidecar");
  EXPECT_EQ(specs.back().name, "get_server_config");
  auto* await = find("await_initialization");
  ASSERT_TRUE(await);
  EXPECT_TRUE(await->is_task);
  EXPECT_EQ(await->arguments,
            (std::vector<std::pair<std::string, std::string>>{{"events", "Channel<InitStep>"}}));
  EXPECT_EQ(await->result, "ServerReadyData");
  auto* config = find("get_server_config");
  EXPECT_TRUE(config->arguments.empty());
  EXPECT_FALSE(config->doc.empty());
  EXPECT_TRUE(find("kill_sidecar")->doc.empty());
  // command_specs also adds the types that its commands use to the collection it was given.
  for (const char* type : {"InitStep", "ServerReadyData", "ServerConfig"}) {
    EXPECT_TRUE(types.find(type)) << type;
  }
}

}  // namespace
}  // namespace velmora::init
