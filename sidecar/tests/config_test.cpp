// PATCH /config: whole members replaced, type checks, atomic refusals; which providers count
// as connected, what they are called and which models they list; health before readiness.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "routes/routes.hpp"
#include "support/sidecar_test.hpp"
#include "tasks/engine_link.hpp"

namespace sidecar::testing {
namespace {

// Tests of this fixture talk to a running sidecar over HTTP and judge a change by reading the
// configuration or the provider catalog back, so what counts is the state the routes serve. A
// PATCH in one test builds on whatever earlier PATCHes in the same test left behind, which makes
// the order of the calls part of what is tested.
class Config : public SidecarTest {
 protected:
  json config() { return api().get("/config").body_json(); }

  // Scans the list for the id and gives a null value when it is absent. The catalog must contain
  // "all": the const operator[] has no fallback for a missing key. The caller's copy is not const,
  // so indexing a null result yields null and fails a comparison instead of throwing.
  json provider_entry(const json& catalog, const std::string& id) {
    for (const auto& entry : catalog["all"]) {
      if (entry["id"] == id) return entry;
    }
    return json();
  }
};

TEST_F(Config, PatchReplacesNamedMembersWholeAndKeepsTheOthers) {
  // Two keys in "custom" and two providers are stored first so that a merge would show later. The
  // other four members serve as witnesses that the second patch leaves alone what it does not
  // name.
  ASSERT_EQ(
      api()
          .patch("/config", {{"character", "humorous"},
                             {"max_turns", 5},
                             {"max_iterations", 12},
                             {"autobackup", false},
                             {"custom", {{"a", 1}, {"b", 2}}},
                             {"provider",
                              {{"openai", {{"options", {{"baseURL", "http://127.0.0.1:1/v1"}}}}},
                               {"mistral", {{"options", {{"apiKey", "mistral-key"}}}}}}}})
          .status,
      200);
  // Merging would give custom {"a": 3, "b": 2} and two providers. Replacing gives {"a": 3} and
  // openai alone, so mistral and its key must be gone.
  auto answer = api().patch(
      "/config",
      {{"custom", {{"a", 3}}},
       {"provider", {{"openai", {{"options", {{"baseURL", "http://127.0.0.1:2/v1"}}}}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  json after = config();
  EXPECT_EQ(answer.body_json(), after) << "the answer is the configuration after the change";
  EXPECT_EQ(after["custom"], json({{"a", 3}})) << "a member is replaced whole, not merged";
  EXPECT_EQ(after["provider"].size(), 1u);
  EXPECT_EQ(after["provider"]["openai"]["options"]["baseURL"], "http://127.0.0.1:2/v1");
  EXPECT_EQ(after["character"], "humorous");
  EXPECT_EQ(after["max_turns"], 5);
  EXPECT_EQ(after["max_iterations"], 12);
  EXPECT_EQ(after["autobackup"], false);

  // An empty patch is valid, changes nothing and still answers the complete configuration.
  EXPECT_EQ(api().patch("/config", json::object()).body_json(), after);
  // In a patch, null removes the member. The checks use contains() because a stored null would
  // also look empty when read by index.
  auto removed = api().patch("/config", {{"custom", nullptr}, {"max_turns", nullptr}}).body_json();
  EXPECT_FALSE(removed.contains("custom"));
  EXPECT_FALSE(removed.contains("max_turns"));
  EXPECT_EQ(removed["character"], "humorous");

  // After the restart the value can come only from storage, which tells a saved change from one
  // kept in memory.
  restart();
  EXPECT_EQ(config()["character"], "humorous") << "stored, not only held";
}

TEST_F(Config, WrongTypesAreRefusedAndNothingOfThePatchIsStored) {
  TempFolder folder;
  // The path is absolute and exists, so its refusal as backup_path below can only come from its
  // not being a folder.
  std::string file = (folder.path() / "file.txt").string();
  { std::ofstream(file) << "x"; }
  // The baseline differs from the values in the mixed patch at the end of the refused table:
  // "neutral" against "professional", 3 against 0. A half-applied patch would therefore be
  // visible.
  ASSERT_EQ(api().patch("/config", {{"character", "neutral"}, {"max_turns", 3}}).status, 200);
  json before = config();

  // One entry is one PATCH body. 99999999999 does not fit a 32-bit integer and must be refused,
  // not cut down to some other number; 2.5 and "5" show that numbers are neither rounded nor
  // parsed from text. The upper-case HTTP scheme must meet the same rule about keys as the
  // lower-case one.
  const std::vector<json> refused = {
      {{"autobackup", "yes"}},
      {{"autobackup", 1}},
      {{"backup_path", 5}},
      {{"backup_path", "relative/folder"}},
      {{"backup_path", "/no/such/velmora/folder"}},
      {{"backup_path", file}},
      {{"character", "pirate"}},
      {{"character", 3}},
      {{"max_iterations", 0}},
      {{"max_iterations", -2}},
      {{"max_iterations", 2.5}},
      {{"max_iterations", "5"}},
      {{"max_turns", true}},
      {{"max_turns", 99999999999LL}},
      {{"model", 7}},
      {{"telegram", "token"}},
      {{"mcp", json::array()}},
      {{"provider", "openai"}},
      {{"provider", json::array()}},
      {{"provider", {{"openai", 1}}}},
      {{"provider", {{"openai", {{"options", "x"}}}}}},
      {{"provider", {{"openai", {{"options", {{"apiKey", 5}}}}}}}},
      {{"provider", {{"openai", {{"options", {{"baseURL", false}}}}}}}},
      {{"provider", {{"openai", {{"options", {{"baseURL", "file:///etc/passwd"}}}}}}}},
      {{"provider", {{"openai", {{"options", {{"baseURL", "ftp://example.com/v1"}}}}}}}},
      {{"provider", {{"openai", {{"options", {{"baseURL", "http://"}}}}}}}},
      // A key would cross the network unencrypted.
      {{"provider",
        {{"openai", {{"options", {{"apiKey", "sk-1"}, {"baseURL", "http://192.0.2.7/v1"}}}}}}}},
      {{"provider",
        {{"custom", {{"options", {{"apiKey", "k"}, {"baseURL", "HTTP://example.com/v1"}}}}}}}},
      // A mask that stands for no stored key.
      {{"provider", {{"mistral", {{"options", {{"apiKey", "••••••••"}}}}}}}},
      // One bad member spoils the whole patch.
      {{"character", "professional"}, {"max_turns", 0}},
  };
  // EXPECT lets the loop go on after a failure, and the printed patch tells which entry it was.
  for (const auto& patch : refused) {
    auto answer = api().patch("/config", patch);
    EXPECT_EQ(answer.status, 400) << patch;
    EXPECT_TRUE(answer.body_json()["error"].is_string()) << answer.body;
  }
  // One comparison after the loop covers the whole configuration, so a stray member left by any
  // refused patch fails here.
  EXPECT_EQ(config(), before);

  // These are the near neighbours of the refusals: a blank backup_path is allowed, and a key may
  // go over plain http when the host is localhost or [::1]. Order matters for backup_path, since
  // the check after the loop expects the folder, the last of its three values.
  const std::vector<json> accepted = {
      {{"backup_path", ""}},
      {{"backup_path", "   "}},
      {{"backup_path", folder.path().string()}},
      {{"character", "schwaebisch"}},
      {{"character", "standard"}},
      {{"max_iterations", 1}},
      {{"model", "openai/gpt-x"}},
      {{"provider",
        {{"openai", {{"options", {{"apiKey", "sk-2"}, {"baseURL", "https://llm.example.com/v1"}}}}},
         {"ollama", {{"options", {{"apiKey", "o"}, {"baseURL", "http://localhost:11434/v1"}}}}},
         {"local", {{"options", {{"apiKey", "l"}, {"baseURL", "http://[::1]:8080/v1"}}}}},
         {"google", {{"options", {{"apiKey", "g"}, {"baseURL", ""}}}}},
         {"deepseek", json::object()}}}},
  };
  for (const auto& patch : accepted) EXPECT_EQ(api().patch("/config", patch).status, 200) << patch;
  EXPECT_EQ(config()["backup_path"], folder.path().string());
}

// Six providers cover the cases. A base URL alone is enough for openai and ollama but not for
// google; three spaces are no key for mistral; deepseek has a real key; anthropic has nothing.
TEST_F(Config, ConnectedMeansAUsableKeyOrTheBaseUrlOfAServerOfOnesOwn) {
  ASSERT_EQ(
      api()
          .patch("/config",
                 {{"provider",
                   {{"openai", {{"options", {{"baseURL", "http://127.0.0.1:1/v1"}}}}},
                    {"ollama", {{"options", {{"baseURL", "http://127.0.0.1:1/v1"}}}}},
                    {"google", {{"options", {{"baseURL", "http://127.0.0.1:1/v1"}}}}},
                    {"mistral", {{"options", {{"apiKey", "   "}}}}},
                    {"deepseek",
                     {{"options", {{"apiKey", "ds-key"}, {"baseURL", "http://127.0.0.1:1/v1"}}}}},
                    {"anthropic", json::object()}}}})
          .status,
      200);
  auto catalog = api().get("/provider").body_json();
  // Array equality respects order, so this also fixes the sequence in which connected providers
  // are listed.
  EXPECT_EQ(catalog["connected"], json({"openai", "deepseek", "ollama"}));

  // The size check catches a missing or additional provider, and names.at() throws for an id that
  // is not in this table.
  const std::map<std::string, std::string> names = {
      {"anthropic", "Anthropic"}, {"openai", "OpenAI / kompatibel"}, {"google", "Google Gemini"},
      {"mistral", "Mistral"},     {"deepseek", "DeepSeek"},          {"ollama", "Ollama"}};
  ASSERT_EQ(catalog["all"].size(), names.size());
  for (const auto& entry : catalog["all"]) {
    EXPECT_EQ(entry["name"], names.at(entry["id"])) << entry["id"];
    EXPECT_EQ(entry["models"], json::object()) << "none reported, none made up: " << entry["id"];
  }
}

// The providers section stores the default base URL with an ordinary save; OpenAI's public
// endpoint never answers without a key, while Ollama's default is a server on this machine.
TEST_F(Config, AKeylessProviderAtItsOwnPublicEndpointIsNotConnected) {
  // The second spelling differs in the case of the host and in a trailing slash, so a plain text
  // comparison with the default URL would take it for a server of one's own. Ollama is configured
  // in both rounds to show that a keyless provider can still be connected.
  for (const std::string url : {"https://api.openai.com/v1", "https://API.openai.com/v1/"}) {
    ASSERT_EQ(
        api()
            .patch("/config",
                   {{"provider",
                     {{"openai", {{"options", {{"baseURL", url}}}}},
                      {"ollama", {{"options", {{"baseURL", "http://127.0.0.1:11434/v1"}}}}}}}})
            .status,
        200);
    EXPECT_EQ(api().get("/provider").body_json()["connected"], json({"ollama"})) << url;
  }
}

TEST_F(Config, ReportedModelsAreKeptAWhileAndAskedAgainForANewKey) {
  FakeProvider server;
  // The third model has a name but no id and must be dropped. The other two have no name, so the
  // catalog repeats their id as the name.
  server.reply_with({200,
                     "application/json",
                     {R"({"data":[{"id":"served-a"},{"id":"served-b"},{"name":"no id"}]})"},
                     {},
                     false});
  connect_provider("openai", server.base_url(), "sk-first");
  auto entry = provider_entry(api().get("/provider").body_json(), "openai");
  EXPECT_EQ(entry["models"], json({{"served-a", {{"id", "served-a"}, {"name", "served-a"}}},
                                   {"served-b", {{"id", "served-b"}, {"name", "served-b"}}}}));
  // This second read must be answered from the kept list: the server's count stays at 1.
  api().get("/provider");
  ASSERT_EQ(server.requests().size(), 1u) << "the answer is kept for a while";

  // The URL stays the same and only the key changes, so a second request proves that a kept list
  // is not reused for another key.
  connect_provider("openai", server.base_url(), "sk-second");
  api().get("/provider");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-first");
  EXPECT_EQ(seen[1].headers["authorization"], "Bearer sk-second");
}

// A stream sink for handlers that answer plainly.
class NoStream final : public http::StreamSink {
 public:
  // The members finish without suspending and begin_event_stream() reports false, so a handler
  // using this sink is not left waiting for a client.
  http::asio::awaitable<bool> begin_event_stream() override { co_return false; }
  http::asio::awaitable<bool> send(std::string) override { co_return false; }
  http::asio::awaitable<void> finish() override { co_return; }
  http::asio::awaitable<void> client_gone() override { co_return; }
};

// The services are built by hand because the test must hold the readiness flag itself. Objects are
// declared after the ones they are given, so destruction in reverse order takes the users down
// first. service_io is passed on but not run here.
TEST(Health, UnavailableUntilEveryServiceIsUp) {
  TempFolder folder;
  auto db = store::Database::open(folder.path() / "velmora.db", {});
  store::Repository repository(*db);
  providers::HttpStreamer streamer;
  providers::ModelDiscovery discovery(streamer);
  agent::Engine engine(repository, streamer, discovery);
  backup::BackupService backups(*db, repository, folder.path() / "backups");
  std::atomic<bool> ready{false};
  boost::asio::io_context service_io;
  terminal::Terminals terminals;
  remote::RemoteAccess remote_access(service_io, terminals, folder.path(),
                                     folder.path() / "remote");
  tasks::AgentEngineLink task_engine(engine, repository);
  tasks::TaskService agent_tasks(*db, repository, task_engine, service_io.get_executor(), {});
  oauth::TokenStore tokens(folder.path() / "oauth");
  oauth::SignIns signins(streamer, tokens, service_io.get_executor());
  mcp::Manager mcp_servers(streamer, service_io.get_executor());
  telegram::Bridge bridge(streamer, service_io.get_executor(), {});
  routes::Services services{repository,    engine,      discovery, backups,     ready, terminals,
                            remote_access, agent_tasks, signins,   mcp_servers, bridge};
  http::Router router;
  routes::add_all_routes(router, services);
  auto match = router.find(http::bhttp::verb::get, "/global/health");
  ASSERT_NE(match.handler, nullptr);

  // Runs the handler to its end and hands back its reply. A fresh io_context is used per call
  // because one that has run out of work stays stopped. The locals are captured by reference,
  // which works because io.run() returns after the coroutine has finished with them.
  auto ask = [&] {
    boost::asio::io_context io;
    http::Request request{http::bhttp::verb::get, "/global/health", 11};
    NoStream stream;
    http::Context context{request, {}, {}, std::nullopt, stream};
    http::Reply reply;
    boost::asio::co_spawn(
        io, (*match.handler)(context),
        [&](const std::exception_ptr&, http::Reply answer) { reply = std::move(answer); });
    io.run();
    return reply;
  };
  auto starting = ask();
  EXPECT_EQ(starting.status, http::Status::service_unavailable);
  EXPECT_EQ(starting.body["healthy"], false);
  // The same handler is asked again after the flip, so it has to read the flag at the time of the
  // request and not when the routes were added.
  ready = true;
  auto up = ask();
  EXPECT_EQ(up.status, http::Status::ok);
  EXPECT_EQ(up.body["healthy"], true);
  EXPECT_TRUE(up.body["version"].is_string());
}

}  // namespace
}  // namespace sidecar::testing
