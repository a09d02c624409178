// OAuth sign-in of providers against a fake authorization server: the methods listed, the
// authorization with PKCE and state, the redirect received on loopback once, the code exchange
// refused for a wrong state or verifier (and nothing stored), tokens stored for the user only
// and used as the provider's credentials.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent/model_choice.hpp"
#include "oauth/pkce.hpp"
#include "providers/catalog.hpp"
#include "support/fake_oauth.hpp"
#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;

// The helpers follow the steps of a sign-in: configure stores the methods, authorize starts one
// and gives its URL, visit plays the browser and returns the redirect, and callback completes it.
// authorize has to come before callback, which finishes the pending sign-in and is refused when
// there is none.
class OAuth : public SidecarTest {
 protected:
  // The base class goes first, because the rest already sends a request through api().
  void SetUp() override {
    SidecarTest::SetUp();
    // Mistral needs a key or a sign-in; its models come from the fake provider.
    json providers = {{"mistral", {{"options", {{"baseURL", models_.base_url()}}}}}};
    ASSERT_EQ(api().patch("/config", {{"provider", providers}}).status, 200);
  }

  // With "code" the user copies the code from a page, so the entry must name that page as its
  // redirectURI. With "auto" the sidecar receives the redirect itself and supplies the address.
  json method(const std::string& redirect) {
    json entry = {{"label", redirect == "code" ? "Code sign-in" : "Browser sign-in"},
                  {"authorizeURL", server_.authorize_url()},
                  {"tokenURL", server_.token_url()},
                  {"clientId", "velmora-test"},
                  {"scopes", {"models", "chat"}},
                  {"redirect", redirect}};
    if (redirect == "code") entry["redirectURI"] = server_.base_url() + "/show-code";
    return entry;
  }

  void configure(const json& methods) {
    auto answer = api().patch("/config", {{"oauth", {{"mistral", methods}}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
  }

  // The position counts from the API key at 0, so the first configured sign-in is 1. Null inputs
  // leave the member out of the body altogether.
  json authorize(int position, const json& inputs = json()) {
    json body = {{"method", position}};
    if (!inputs.is_null()) body["inputs"] = inputs;
    auto answer = api().post("/provider/mistral/oauth/authorize", body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body_json();
  }

  // What a browser does with the authorization URL: the server redirects to the redirect URI
  // with the code and the state. Answers that Location.
  std::string visit(const std::string& url) {
    // This client does not follow the redirect, so the test decides whether the Location is
    // requested, changed or just read.
    HttpClient browser("", "", "");
    auto answer = browser.get(url);
    EXPECT_EQ(answer.status, 302) << answer.body;
    return answer.header("location");
  }

  // For a URL without '?', find gives npos and adding 1 wraps to 0, so the whole string is parsed
  // as the query.
  static std::string query_value(const std::string& url, const std::string& name) {
    auto query = parse_query_string(url.substr(url.find('?') + 1));
    return query[name];
  }

  // An empty code is left out, which suits the browser form, where the listener has already
  // received it.
  Response callback(int position, const std::string& code = "") {
    json body = {{"method", position}};
    if (!code.empty()) body["code"] = code;
    return api().post("/provider/mistral/oauth/callback", body);
  }

  // Asks for the catalog anew, which also makes the sidecar request the provider's models; a test
  // below relies on that request.
  bool connected() {
    auto catalog = api().get("/provider").body_json();
    for (const auto& id : catalog["connected"]) {
      if (id == "mistral") return true;
    }
    return false;
  }

  fs::path token_file() const { return data_.path() / "velmora" / "oauth" / "mistral.json"; }

  FakeOAuthServer server_;
  FakeProvider models_;
};

TEST(Pkce, ChallengeIsTheUnpaddedBase64UrlOfTheVerifiersSha256) {
  // A fixed input with its known digest, so an error shared by both ends of the exchange would
  // still show.
  EXPECT_EQ(oauth::s256_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  // The helper used to check verifiers in the tests below must agree with the code under test.
  EXPECT_EQ(s256_of("abc"), oauth::s256_challenge("abc"));
  std::string token = oauth::random_token(32);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(token, oauth::random_token(32));
}

TEST_F(OAuth, MethodsListTheApiKeyThenTheConfiguredSignIns) {
  // Read before any method is configured, so this is the list a user starts with.
  auto plain = api().get("/provider/auth").body_json();
  EXPECT_EQ(plain["mistral"], json::array({{{"type", "api"}, {"label", "API key"}}}))
      << "no sign-in is built in";
  json with_prompt = method("code");
  with_prompt["prompts"] = {{{"type", "select"},
                             {"key", "region"},
                             {"message", "Region"},
                             {"options", {{{"label", "Europe"}, {"value", "eu"}}}}}};
  configure({method("auto"), with_prompt});
  auto listed = api().get("/provider/auth").body_json()["mistral"];
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["type"], "api");
  EXPECT_EQ(listed[1], json({{"type", "oauth"}, {"label", "Browser sign-in"}}));
  EXPECT_EQ(listed[2]["label"], "Code sign-in");
  // The prompts are handed on unchanged, so a client can show them before it starts the sign-in.
  EXPECT_EQ(listed[2]["prompts"], with_prompt["prompts"]);

  // The valid sign-ins here are 1 and 2: position 0 is the API key, which has nothing to
  // authorize, and 3 is past the end.
  for (int position : {0, 3}) {
    auto answer = api().post("/provider/mistral/oauth/authorize", {{"method", position}});
    EXPECT_EQ(answer.status, 400) << position;
  }
  EXPECT_EQ(api().post("/provider/nobody/oauth/authorize", {{"method", 1}}).status, 404);
}

TEST_F(OAuth, BrowserRedirectIsReceivedOnceAndTheTokensAreStoredForTheUserOnly) {
  configure(method("auto"));
  EXPECT_FALSE(connected());
  // Position 1 is the sign-in just configured. From here the steps must keep their order: the
  // redirect has to arrive before callback asks for the result.
  json started = authorize(1);
  EXPECT_EQ(started["method"], "auto");
  EXPECT_FALSE(started["instructions"].get<std::string>().empty());
  std::string url = started["url"];
  ASSERT_EQ(url.rfind(server_.authorize_url() + "?", 0), 0u) << url;
  EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
  EXPECT_EQ(query_value(url, "scope"), "models chat");
  // Kept for later, because the token exchange has to repeat the same redirect URI.
  std::string redirect = query_value(url, "redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;

  // The fake server's redirect points at the sidecar's own listener, and requesting it below hands
  // over the code and the state.
  std::string back = visit(url);
  HttpClient browser("", "", "");
  auto received = browser.get(back);
  EXPECT_EQ(received.status, 200) << received.body;
  EXPECT_EQ(browser.get(back).status, 0) << "the listener takes one redirect and closes";

  auto done = callback(1);
  ASSERT_EQ(done.status, 200) << done.body;
  auto exchanges = server_.token_requests();
  ASSERT_EQ(exchanges.size(), 1u);
  // Hashing the verifier sent with the exchange must give the challenge sent with the
  // authorization; this ties the two requests to one sign-in.
  EXPECT_EQ(s256_of(exchanges[0]["code_verifier"]), query_value(url, "code_challenge"));
  EXPECT_EQ(exchanges[0]["redirect_uri"], redirect);

  struct stat file {};
  ASSERT_EQ(::stat(token_file().c_str(), &file), 0);
  // The mask drops the file type bits, leaving the permissions: the owner may read and write,
  // others nothing. The folder needs the execute bit as well to be entered, hence 0700 there.
  EXPECT_EQ(file.st_mode & 0777, 0600);
  struct stat folder {};
  ASSERT_EQ(::stat(token_file().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700);

  EXPECT_TRUE(connected());
  // The connected() call above made the sidecar list the models, so the last request seen should
  // carry the new token.
  auto listings = models_.requests();
  ASSERT_FALSE(listings.empty());
  EXPECT_EQ(listings.back().headers["authorization"], "Bearer " + server_.last_access_token());
  EXPECT_EQ(callback(1).status, 400) << "a sign-in completes once";
  auto config = api().get("/config").body;
  EXPECT_EQ(config.find(server_.last_access_token()), std::string::npos);

  // Nothing kept in memory survives this, so the sign-in must come back from the token file.
  restart();
  EXPECT_TRUE(connected()) << "the sign-in outlives the sidecar";
}

TEST_F(OAuth, WrongStateOrVerifierIsRefusedAndStoresNothing) {
  // Position 1 is the browser form and position 2 the pasted code; both are tried below.
  configure({method("auto"), method("code")});

  // A redirect with a state of its own ends the browser sign-in.
  std::string url = authorize(1)["url"];
  std::string back = visit(url);
  // Keeps the redirect up to "state=" and replaces everything after it, so the code stays genuine
  // and the state alone is wrong.
  std::string forged = back.substr(0, back.find("state=")) + "state=forged";
  HttpClient browser("", "", "");
  EXPECT_EQ(browser.get(forged).status, 400);
  // The browser was already told 400, but the client waiting for the sign-in needs the refusal and
  // its reason too.
  auto refused = callback(1);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("state"), std::string::npos) << refused.body;

  // A code pasted with another sign-in's state is refused before any exchange.
  std::string code_url = authorize(2)["url"];
  // A pasted value may carry the state after a '#', as "code#state". The code itself is valid
  // here, so the state must be the reason for the refusal.
  std::string code = query_value(visit(code_url), "code");
  EXPECT_EQ(callback(2, code + "#not-our-state").status, 400);
  EXPECT_TRUE(server_.token_requests().empty());

  // A code obtained for one sign-in, completed in a newer one, fails its PKCE check.
  std::string first_url = authorize(2)["url"];
  std::string first_code = query_value(visit(first_url), "code");
  authorize(2);  // replaces the pending sign-in, with a new verifier
  // The code is pasted without a state, so nothing local gives it away. It goes to the server,
  // which finds that the newer verifier does not match the older challenge.
  auto mismatch = callback(2, first_code);
  EXPECT_EQ(mismatch.status, 400) << mismatch.body;
  EXPECT_NE(mismatch.body.find("PKCE"), std::string::npos) << mismatch.body;
  // This one request is the mismatch just made; the two wrong states before it caused none.
  EXPECT_EQ(server_.token_requests().size(), 1u);

  // Checked after all three refusals, so a file left by any one of them would be found.
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_FALSE(connected());

  // The right code with its own state goes through.
  std::string good_url = authorize(2)["url"];
  std::string good = visit(good_url);
  auto ok = callback(2, query_value(good, "code") + "#" + query_value(good, "state"));
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_TRUE(connected());
}

TEST_F(OAuth, ProviderFailuresAnswerBadGatewayOrBadRequestNever401) {
  configure(method("code"));
  struct Case {
    int token_status;
    long expected;
  };
  // A failure inside the authorization server becomes 502, while its refusals, 401 and 403, become
  // 400. Passing the 401 on would look like a problem with the client's own access to the sidecar.
  for (auto [token_status, expected] : {Case{500, 502}, Case{401, 400}, Case{403, 400}}) {
    server_.fail_tokens_with(token_status);
    // A new sign-in for each round, since a failed exchange uses up the pending one.
    std::string url = authorize(1)["url"];
    auto answer = callback(1, query_value(visit(url), "code"));
    EXPECT_EQ(answer.status, expected) << token_status << " " << answer.body;
  }
  // The token server works again, so the 400 that follows can come only from there being no
  // sign-in to complete.
  server_.fail_tokens_with(200);
  EXPECT_EQ(callback(1, "anything").status, 400) << "nothing pending";
  EXPECT_FALSE(connected());

  json unreachable = method("code");
  // Nothing should be listening on the picked port, so the exchange gets no answer at all, which
  // counts as a gateway failure like the 500 above.
  unreachable["tokenURL"] = "http://127.0.0.1:" + std::to_string(free_port()) + "/token";
  configure(unreachable);
  std::string url = authorize(1)["url"];
  EXPECT_EQ(callback(1, query_value(visit(url), "code")).status, 502);
}

TEST_F(OAuth, PromptInputsJoinTheAuthorizationAndTheClientSecretStaysMasked) {
  json entry = method("code");
  entry["clientSecret"] = "client-secret-0123456789";
  entry["prompts"] = {{{"type", "text"}, {"key", "tenant"}, {"message", "Tenant"}}};
  configure(entry);
  // One input matches a configured prompt and the other does not. Just the first may join the URL,
  // or a client could add parameters of its own.
  std::string url = authorize(1, {{"tenant", "acme corp"}, {"other", "ignored"}})["url"];
  EXPECT_EQ(query_value(url, "tenant"), "acme corp");
  EXPECT_EQ(url.find("other="), std::string::npos);
  // The URL is opened in the browser, so the secret must stay out of it and go with the token
  // request instead.
  EXPECT_EQ(url.find("client-secret"), std::string::npos);

  auto shown = api().get("/config").body_json();
  std::string masked = shown["oauth"]["mistral"]["clientSecret"];
  EXPECT_EQ(masked.find("client-secret"), std::string::npos);
  // The page sends back what it was shown: the stored secret stays.
  ASSERT_EQ(api().patch("/config", {{"oauth", shown["oauth"]}}).status, 200);
  // The sign-in began before the configuration was sent back, so this also shows that saving
  // settings does not drop a pending sign-in.
  EXPECT_EQ(callback(1, query_value(visit(url), "code")).status, 200);
  // Had the mask been stored as the secret, the token server would have received the mask here.
  EXPECT_EQ(server_.token_requests().back()["client_secret"], "client-secret-0123456789");
}

TEST_F(OAuth, MethodsOfTheConfigurationFileJoinUnderTheStoredOnes) {
  json file_method = method("code");
  file_method["label"] = "From the file";
  // This entry has a label but no URLs or client id, so there is nothing to sign in with.
  json broken = {{"label", "No client"}};
  fs::create_directories(data_.path() / "config" / "velmora");
  std::ofstream(data_.path() / "config" / "velmora" / "velmora.json")
      << json{{"watchers", json::array()},
              {"oauth", {{"mistral", file_method}, {"openai", broken}, {"nobody", file_method}}}}
             .dump();
  // The file is written first and then the sidecar restarted, so that it reads the file at its
  // start.
  restart();

  auto listed = api().get("/provider/auth").body_json();
  EXPECT_EQ(listed["mistral"][1], json({{"type", "oauth"}, {"label", "From the file"}}));
  // The one method left is the API key. An unusable entry in the file is skipped without stopping
  // the others, whereas the same through the API is refused.
  EXPECT_EQ(listed["openai"].size(), 1u) << "an entry that cannot be used is left out";
  auto started = authorize(1);
  EXPECT_EQ(started["method"], "code");
  EXPECT_EQ(started["url"].get<std::string>().rfind(server_.authorize_url(), 0), 0u) << started;
  EXPECT_EQ(api().get("/config").body_json().count("oauth"), 0u) << "the file is not stored";

  configure(method("auto"));
  listed = api().get("/provider/auth").body_json();
  // Two and not three: stored methods replace the file's for that provider and are not added to
  // them.
  ASSERT_EQ(listed["mistral"].size(), 2u);
  EXPECT_EQ(listed["mistral"][1]["label"], "Browser sign-in") << "the stored methods win";
}

TEST_F(OAuth, ASignInIsRenewedWithItsRefreshTokenBeforeItExpires) {
  configure(method("code"));
  // The sign-in's token runs out inside the renewal's lead time at once, the renewed one not.
  server_.issue_tokens_for(30, 3600);
  // The first token lasts 30 seconds and the renewed one an hour, so one renewal is due soon and
  // no second one follows during the test.
  std::string url = authorize(1)["url"];
  ASSERT_EQ(callback(1, query_value(visit(url), "code")).status, 200);

  // The renewal runs in the background with no request to wait for, so the test polls the server's
  // record for up to 30 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_.token_requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto requests = server_.token_requests();
  ASSERT_EQ(requests.size(), 2u) << sidecar_->all_stderr();
  EXPECT_EQ(requests[1]["grant_type"], "refresh_token");
  EXPECT_EQ(requests[1]["refresh_token"], server_.refresh_tokens().at(0)) << "the sign-in's own";
  EXPECT_EQ(requests[1]["client_id"], "velmora-test");
  std::string renewed = server_.last_access_token();
  // The token server has answered by now, but the sidecar may still have to write the file, so
  // this is a second wait with a deadline of its own.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (json::parse(std::ifstream(token_file()))["access_token"] != renewed &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(json::parse(std::ifstream(token_file()))["access_token"], renewed);
  EXPECT_TRUE(connected());
  EXPECT_EQ(sidecar_->all_stderr().find(renewed), std::string::npos) << "no token in the log";
}

TEST_F(OAuth, ATokenTheProviderRefusesIsRenewedOnceAndTheTurnGoesAgain) {
  configure(method("code"));
  std::string url = authorize(1)["url"];
  ASSERT_EQ(callback(1, query_value(visit(url), "code")).status, 200);
  std::string first = server_.last_access_token();
  // The replies are used in order: the first chat request is refused with 401, and the repeated
  // one gets the stream.
  models_.script({{401, "application/json", {R"({"error":{"message":"token revoked"}})"}},
                  {200, "text/event-stream", openai_stream({"Wieder da."})}});
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("Hallo", "mistral", "m"));
  // The client sees one stream that ends normally; the refusal and the renewal happen behind it.
  ASSERT_TRUE(stream->wait_end());
  EXPECT_NE(stream->body().find("Wieder da."), std::string::npos) << stream->body();

  auto exchanges = server_.token_requests();
  // One exchange for the sign-in and one for the renewal, so the refusal led to a single renewal.
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[1]["grant_type"], "refresh_token");
  std::vector<std::string> bearers;
  // The model listing may reach the same fake provider, so just the chat requests are compared.
  for (const auto& seen : models_.requests()) {
    if (seen.target.find("/chat/completions") != std::string::npos)
      bearers.push_back(seen.headers.count("authorization") ? seen.headers.at("authorization")
                                                            : "");
  }
  ASSERT_EQ(bearers.size(), 2u);
  EXPECT_EQ(bearers[0], "Bearer " + first);
  EXPECT_EQ(bearers[1], "Bearer " + server_.last_access_token());
}

TEST(OAuthExpiry, AnExpiredSignInSaysWhereToSignInAgain) {
  // One second ago in milliseconds since the epoch, so the token has expired whatever the clock
  // says.
  auto past = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count() -
              1000;
  // Works on the process-wide sign-in state directly, with no sidecar or server. The state is
  // cleared again before the checks, so a failing check cannot leave it behind for other tests.
  providers::set_oauth_access("mistral", providers::OAuthAccess{"expired-token", past});
  auto choice = agent::choose_model(json::object(), {{"providerID", "mistral"}, {"modelID", "m"}});
  providers::set_oauth_access("mistral", std::nullopt);
  EXPECT_NE(choice.error.find("sign-in of Mistral has expired"), std::string::npos) << choice.error;
  EXPECT_NE(choice.error.find("Settings → OAuth"), std::string::npos) << choice.error;
}

TEST_F(OAuth, ConfigurationWithoutAUsableMethodIsRefused) {
  json base = method("auto");
  // Copies the valid entry and changes one field, or removes it when the value is null, so that
  // field is the cause of the refusal.
  auto with = [&](const std::string& field, const json& value) {
    json entry = base;
    if (value.is_null()) {
      entry.erase(field);
    } else {
      entry[field] = value;
    }
    return json{{"mistral", entry}};
  };
  // The last entries are less obvious: 70000 is above the highest port, 65535; the path lacks its
  // leading slash; and a prompt named "state" or a parameter named "client_id" would collide with
  // what the sign-in itself puts in the URL. Plain HTTP is accepted for the loopback server in the
  // other tests, but not for a remote host.
  const std::vector<json> refused = {
      json::array(),
      {{"nobody", base}},
      {{"mistral", "x"}},
      with("authorizeURL", "ftp://example.com/auth"),
      with("tokenURL", nullptr),
      // The code and verifier would cross the network unencrypted.
      with("tokenURL", "http://192.0.2.7/token"),
      with("clientId", ""),
      with("redirect", "popup"),
      with("redirectPort", 70000),
      with("redirectPath", "callback"),
      with("prompts", {{{"type", "text"}, {"key", "state"}, {"message", "m"}}}),
      with("params", {{"client_id", "other"}}),
  };
  for (const auto& member : refused) {
    EXPECT_EQ(api().patch("/config", {{"oauth", member}}).status, 400) << member;
  }
  json code_without_target = method("code");
  // The code form has no listener to fall back on, so without a redirectURI there is nowhere to
  // show the code.
  code_without_target.erase("redirectURI");
  EXPECT_EQ(api().patch("/config", {{"oauth", {{"mistral", code_without_target}}}}).status, 400);
  // Checked after all the refusals: none may have stored even a part of its configuration.
  EXPECT_EQ(api().get("/config").body_json().count("oauth"), 0u);
}

}  // namespace
}  // namespace sidecar::testing
