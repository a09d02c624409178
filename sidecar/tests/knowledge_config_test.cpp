// Agents, the knowledge memory, configuration and the provider catalogue.
#include <set>

#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

class Catalog : public SidecarTest {};

TEST_F(Catalog, HealthAndAgents) {
  auto health = api().get("/global/health").body_json();
  EXPECT_EQ(health["healthy"], true);
  EXPECT_TRUE(health["version"].is_string());

  auto agents = api().get("/agent").body_json();
  ASSERT_EQ(agents.size(), 3u);
  std::vector<std::string> names;
  for (const auto& agent : agents) {
    names.push_back(agent["name"]);
    EXPECT_EQ(agent["mode"], "primary");
    EXPECT_TRUE(agent["description"].is_string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"plan", "build", "auto"}));
}

TEST_F(Catalog, KnowledgeRememberListForgetAndPrompt) {
  auto empty = api().get("/knowledge").body_json();
  for (const char* list : {"decisions", "preferences", "workflows", "errors", "todos"}) {
    EXPECT_EQ(empty[list], json::array()) << list;
  }
  auto bare = api().get("/knowledge/system-prompt").body_json()["content"].get<std::string>();
  EXPECT_EQ(bare.rfind("You are precise, structured and proactive.", 0), 0u)
      << "without a choice the standard character speaks: " << bare;
  EXPECT_EQ(bare.find("Lorekeep"), std::string::npos);

  auto decision =
      api()
          .post("/knowledge/remember", {{"text", "  Use SQLite  "}, {"type", "decision"}})
          .body_json();
  EXPECT_EQ(decision["text"], "Use SQLite");
  EXPECT_TRUE(decision["created"].is_number_integer());
  api().post("/knowledge/remember", {{"text", "Use SQLite"}, {"type", "decision"}});
  api().post("/knowledge/remember", {{"text", "Ship the docs"}, {"type", "todo"}});
  api().post("/knowledge/remember", {{"text", "Default type"}});
  EXPECT_EQ(api().post("/knowledge/remember", {{"text", "x"}, {"type", "rumour"}}).status, 400);
  EXPECT_EQ(api().post("/knowledge/remember", {{"text", " "}}).status, 400);

  auto listed = api().get("/knowledge").body_json();
  ASSERT_EQ(listed["decisions"].size(), 2u);
  EXPECT_EQ(listed["decisions"][1]["count"], 2) << "a repeat counts, it does not duplicate";
  ASSERT_EQ(listed["todos"].size(), 1u);
  EXPECT_EQ(listed["todos"][0]["done"], false);
  EXPECT_FALSE(listed["todos"][0].contains("type")) << "the list names the type";
  auto prompt = api().get("/knowledge/system-prompt").body_json()["content"].get<std::string>();
  EXPECT_NE(prompt.find("- Use SQLite"), std::string::npos);
  EXPECT_NE(prompt.find("- Ship the docs"), std::string::npos);

  ASSERT_EQ(api().patch("/config", {{"character", "schwaebisch"}}).status, 200);
  prompt = api().get("/knowledge/system-prompt").body_json()["content"].get<std::string>();
  EXPECT_EQ(prompt.rfind("Du schwätzsch Schwäbisch!", 0), 0u) << prompt;
  EXPECT_NE(prompt.find("- Use SQLite"), std::string::npos) << "the memory follows the character";
}

// Forget removes exactly the entry it names, never one whose text merely resembles it.
TEST_F(Catalog, KnowledgeForgetsExactlyTheNamedEntry) {
  auto remember = [&](const std::string& text, const std::string& type) {
    return api().post("/knowledge/remember", {{"text", text}, {"type", type}}).body_json();
  };
  auto sqlite = remember("Use SQLite", "decision");
  remember("Use SQLite everywhere", "decision");
  remember("Use SQLite", "preference");
  remember("Ship the docs", "todo");
  auto forget = [&](const json& body) {
    auto response = api().post("/knowledge/forget", body);
    EXPECT_EQ(response.status, 200) << body << ": " << response.body;
    return response.body_json()["message"].get<std::string>();
  };
  auto left = [&] {
    std::multiset<std::string> entries;
    auto listed = api().get("/knowledge").body_json();
    for (const auto& [list, items] : listed.items()) {
      for (const auto& item : items) entries.insert(list + ":" + item["text"].get<std::string>());
    }
    return entries;
  };
  const std::string none = "Kein passender Eintrag gefunden.";

  EXPECT_EQ(forget({{"id", "kn_gone"}, {"text", "Use SQLite"}}), none)
      << "an unknown id names nothing, whatever the text";
  EXPECT_EQ(forget({{"text", "use sqlite"}}), none) << "letter case counts";
  EXPECT_EQ(forget({{"text", "SQLite"}}), none) << "a part of a text names nothing";
  EXPECT_EQ(forget({{"text", "Use SQLite"}}), none) << "the text is in two lists";
  EXPECT_EQ(forget({{"id", "todo:Ship"}, {"text", "Ship the docs"}}), none);
  EXPECT_EQ(left().size(), 4u);

  EXPECT_EQ(forget({{"id", sqlite["id"]}, {"text", "Use SQLite"}}),
            "Eintrag vergessen: Use SQLite");
  EXPECT_EQ(left(), (std::multiset<std::string>{"decisions:Use SQLite everywhere",
                                                "preferences:Use SQLite", "todos:Ship the docs"}));
  EXPECT_EQ(forget({{"text", " Use SQLite "}}), "Eintrag vergessen: Use SQLite")
      << "now one entry has that text";
  EXPECT_EQ(forget({{"id", "todo:Ship the docs"}, {"text", "Ship the docs"}}),
            "Eintrag vergessen: Ship the docs")
      << "the id an entry gets when it is listed without one";
  EXPECT_EQ(forget({{"text", "Use SQLite everywhere"}, {"type", "preference"}}), none);
  EXPECT_EQ(left(), (std::multiset<std::string>{"decisions:Use SQLite everywhere"}));

  for (const json& bad : {json::object(), json{{"text", " "}}, json{{"id", 5}},
                          json{{"text", "x"}, {"type", "rumour"}}}) {
    EXPECT_EQ(api().post("/knowledge/forget", bad).status, 400) << bad;
  }
}

TEST_F(Catalog, ConfigKeepsKeysSecretAndRestoresMaskedOnes) {
  std::string key = "sk-live-0123456789abcdefWXYZ";
  auto saved = api().patch(
      "/config",
      {{"provider",
        {{"openai", {{"options", {{"apiKey", key}, {"baseURL", "http://127.0.0.1:9/v1"}}}}},
         {"anthropic", {{"options", {{"apiKey", "short"}}}}}}},
       {"character", "neutral"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body.find(key), std::string::npos);
  auto config = api().get("/config");
  EXPECT_EQ(config.body.find(key), std::string::npos);
  EXPECT_EQ(config.body.find("short"), std::string::npos);
  auto shown = config.body_json();
  EXPECT_EQ(shown["character"], "neutral");
  std::string masked = shown["provider"]["openai"]["options"]["apiKey"];
  EXPECT_FALSE(masked.empty());
  EXPECT_EQ(masked.substr(masked.size() - 4), "WXYZ");
  EXPECT_EQ(shown["provider"]["openai"]["options"]["baseURL"], "http://127.0.0.1:9/v1");

  // The providers section sends the whole map back, the key as it was shown.
  json map = shown["provider"];
  map["mistral"] = {{"options", {{"apiKey", "mistral-key"}}}};
  ASSERT_EQ(api().patch("/config", {{"provider", map}}).status, 200);
  FakeProvider provider;
  provider.reply_with({200, "text/event-stream", openai_stream({"ok"}), {}, false});
  map = api().get("/config").body_json()["provider"];
  map["openai"]["options"]["baseURL"] = provider.base_url();
  ASSERT_EQ(api().patch("/config", {{"provider", map}}).status, 200);
  std::string id = create_session()["id"];
  ASSERT_TRUE(prompt(id, text_prompt("hi", "openai", "gpt-4o"))->wait_end());
  ASSERT_TRUE(provider.wait_requests(1));
  EXPECT_EQ(provider.requests()[0].headers["authorization"], "Bearer " + key)
      << "the stored key, not its mask";

  // A key left out is no longer stored; other members stay.
  map["openai"]["options"].erase("apiKey");
  ASSERT_EQ(api().patch("/config", {{"provider", map}}).status, 200);
  auto after = api().get("/config").body_json();
  EXPECT_FALSE(after["provider"]["openai"]["options"].contains("apiKey"));
  EXPECT_EQ(after["character"], "neutral");
  EXPECT_EQ(api().patch("/config", {{"character", nullptr}}).body_json().count("character"), 0u);

  for (const json& bad :
       {json{{"provider", "x"}}, json{{"provider", {{"openai", 1}}}},
        json{{"provider", {{"openai", {{"options", {{"apiKey", 5}}}}}}}},
        json{{"provider", {{"openai", {{"options", {{"baseURL", "file:///etc/passwd"}}}}}}}},
        json{{"character", "scholar"}}, json{{"character", "Standard"}}, json{{"character", 1}}}) {
    EXPECT_EQ(api().patch("/config", bad).status, 400) << bad;
  }
  for (const char* character :
       {"standard", "neutral", "humorous", "professional", "sagewren", "schwaebisch"}) {
    EXPECT_EQ(api().patch("/config", {{"character", character}}).body_json()["character"],
              character);
  }
}

TEST_F(Catalog, ProviderCatalogShapes) {
  FakeProvider anthropic;
  anthropic.reply_with({200,
                        "application/json",
                        {R"({"data":[{"id":"claude-test-1","display_name":"Claude Test"}]})"},
                        {},
                        false});
  connect_provider("anthropic", anthropic.base_url(), "sk-ant-0123456789abcdef");
  // Nothing listens on port 1: connected by its base URL, without models.
  connect_provider("ollama", "http://127.0.0.1:1/v1", "");
  auto catalog = api().get("/provider");
  ASSERT_EQ(catalog.status, 200);
  EXPECT_EQ(catalog.body.find("sk-ant-0123456789abcdef"), std::string::npos);
  auto body = catalog.body_json();
  EXPECT_EQ(body["connected"], json({"anthropic", "ollama"}));
  EXPECT_EQ(body["default"]["anthropic"], "claude-test-1");
  std::set<std::string> ids;
  for (const auto& entry : body["all"]) {
    ids.insert(entry["id"].get<std::string>());
    EXPECT_TRUE(entry["name"].is_string());
    EXPECT_TRUE(entry["models"].is_object());
    for (const auto& [model_id, model] : entry["models"].items()) EXPECT_EQ(model["id"], model_id);
    if (entry["id"] == "anthropic") {
      EXPECT_EQ(entry["connected"], true);
      EXPECT_EQ(entry["key"], "set");
      EXPECT_EQ(entry["models"]["claude-test-1"]["name"], "Claude Test");
    }
  }
  EXPECT_EQ(ids, (std::set<std::string>{"anthropic", "openai", "google", "mistral", "deepseek",
                                        "ollama"}));

  auto providers = api().get("/config/providers").body_json();
  EXPECT_EQ(providers["providers"].size(), 6u);
  EXPECT_EQ(providers["connected"], body["connected"]);
  auto auth = api().get("/provider/auth").body_json();
  EXPECT_EQ(auth["openai"][0]["type"], "api");
}

TEST_F(Catalog, LocalServersListTheirOwnModels) {
  FakeProvider ollama;
  ollama.reply_with({200,
                     "application/json",
                     {R"({"object":"list","data":[{"id":"llama3.2"},{"id":"qwen2.5-coder"}]})"},
                     {},
                     false});
  connect_provider("ollama", ollama.base_url(), "");
  auto body = api().get("/provider").body_json();
  json entry;
  for (const auto& provider : body["all"]) {
    if (provider["id"] == "ollama") entry = provider;
  }
  EXPECT_EQ(entry["connected"], true);
  EXPECT_EQ(entry["models"].size(), 2u);
  EXPECT_EQ(entry["models"]["qwen2.5-coder"]["name"], "qwen2.5-coder");
  EXPECT_EQ(body["default"]["ollama"], "llama3.2");
  auto seen = ollama.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/models");
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  api().get("/config/providers");
  EXPECT_EQ(ollama.requests().size(), 1u) << "the list is kept for a while";
}

TEST_F(Catalog, SilentLocalServerDoesNotHoldTheCatalogBack) {
  FakeProvider silent;
  silent.reply_with({200, "application/json", {}, {}, true});
  connect_provider("ollama", silent.base_url(), "");
  auto start = std::chrono::steady_clock::now();
  auto response = api().get("/provider");
  EXPECT_EQ(response.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(response.body_json()["connected"], json({"ollama"}));
}

}  // namespace
}  // namespace sidecar::testing
