// The rules every request passes: credentials, Host, Origin, CORS, errors and limits.
#include <atomic>

#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

class Security : public SidecarTest {};

TEST_F(Security, CredentialsAreRequired) {
  struct Case {
    const char* user;
    const char* password;
  };
  for (auto [user, password] :
       {Case{"", ""}, Case{"velmora", "wrong"}, Case{"someone", "test-password"},
        Case{"velmora", "test-password-and-more"}}) {
    HttpClient client(sidecar_->base_url(), user, password);
    auto response = client.get("/session");
    EXPECT_EQ(response.status, 401) << user << ":" << password;
    EXPECT_EQ(response.reason, "Unauthorized");
    EXPECT_EQ(response.body_json().value("error", ""), "Unauthorized");
  }
  EXPECT_EQ(api().get("/session").status, 200);
}

TEST_F(Security, ForeignHostIsRefused) {
  for (const char* host :
       {"Host: evil.example:", "Host: 127.0.0.1:1", "Host: attacker.localhost:"}) {
    std::string header = host;
    if (header.back() == ':') header += std::to_string(sidecar_->port());
    auto response = api().get("/global/health", {header});
    EXPECT_EQ(response.status, 403) << header;
    EXPECT_EQ(response.reason, "Forbidden");
  }
  auto local = api().get("/global/health", {"Host: localhost:" + std::to_string(sidecar_->port())});
  EXPECT_EQ(local.status, 200);
}

TEST_F(Security, OnlyTheShellAndDevelopmentOriginsAreServed) {
  for (const char* origin :
       {"velmora-app://localhost", "http://localhost:1422", "http://127.0.0.1:1422"}) {
    auto response = api().get("/global/health", {std::string("Origin: ") + origin});
    EXPECT_EQ(response.status, 200) << origin;
    EXPECT_EQ(response.header("access-control-allow-origin"), origin);
  }
  for (const char* origin : {"https://evil.example", "http://localhost:1423", "null"}) {
    auto response = api().get("/session", {std::string("Origin: ") + origin});
    EXPECT_EQ(response.status, 403) << origin;
    EXPECT_EQ(response.header("access-control-allow-origin"), "");
  }
}

TEST_F(Security, PreflightNeedsNoCredentials) {
  HttpClient anonymous(sidecar_->base_url(), "", "");
  auto response = anonymous.request(
      "OPTIONS", "/session/abc/message", {},
      {"Origin: velmora-app://localhost", "Access-Control-Request-Method: POST",
       "Access-Control-Request-Headers: authorization, content-type, x-velmora-directory"});
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.header("access-control-allow-origin"), "velmora-app://localhost");
  EXPECT_EQ(response.header("access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE");
  EXPECT_EQ(response.header("access-control-allow-headers"),
            "Authorization, Content-Type, x-velmora-directory");
  auto foreign = anonymous.request("OPTIONS", "/session", {}, {"Origin: https://evil.example"});
  EXPECT_EQ(foreign.status, 403);
  // A 401 to a page carries the CORS headers, so the page can read it.
  auto refused = anonymous.get("/session", {"Origin: http://localhost:1422"});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("access-control-allow-origin"), "http://localhost:1422");
}

TEST_F(Security, ErrorsAreJsonWithStandardReasons) {
  auto missing = api().get("/nothing/here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_EQ(missing.body_json().value("error", ""), "Not Found: /nothing/here");
  auto method = api().request("PUT", "/global/health");
  EXPECT_EQ(method.status, 405);
  EXPECT_EQ(method.reason, "Method Not Allowed");
  auto bad = api().request("POST", "/session", "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.reason, "Bad Request");
  EXPECT_TRUE(bad.body_json().contains("error"));
  EXPECT_EQ(api().post("/session", json::array()).status, 400);
}

TEST_F(Security, HeaderAndBodySizesAreBounded) {
  auto big_header = api().get("/session", {"X-Filler: " + std::string(20000, 'a')});
  EXPECT_EQ(big_header.status, 431);
  auto big_body =
      api().request("POST", "/session", "{\"title\":\"" + std::string(2 << 20, 'a') + "\"}");
  EXPECT_EQ(big_body.status, 413);
  EXPECT_EQ(big_body.reason, "Payload Too Large");
  // Refused requests are answered for what they are, however large.
  const std::string large_prompt = "{\"title\":\"" + std::string(2 << 20, 'a') + "\"}";
  HttpClient stale(sidecar_->base_url(), "velmora", "stale-password");
  EXPECT_EQ(stale.request("POST", "/session", large_prompt).status, 401);
  auto foreign = api().request("POST", "/session", large_prompt, {"Origin: https://evil.example"});
  EXPECT_EQ(foreign.status, 403);
  // The server goes on serving.
  EXPECT_EQ(api().get("/global/health").status, 200);
}

TEST_F(Security, ManyConcurrentKeepAliveConnections) {
  constexpr int kClients = 48;
  constexpr int kRequests = 25;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      HttpClient client(sidecar_->base_url(), "velmora", sidecar_->password());
      for (int r = 0; r < kRequests; ++r) ok += client.get("/session").status == 200 ? 1 : 0;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(ok.load(), kClients * kRequests);
}

class VerboseLog : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarProcess::Options options;
    options.password = "pw-that-must-stay-secret";
    options.log_level = "DEBUG";
    start(std::move(options));
  }
};

TEST_F(VerboseLog, SecretsAndBodiesNeverReachTheLog) {
  FakeProvider provider;
  provider.reply_with({200, "text/event-stream", openai_stream({"fine"}), {}, false});
  connect_provider("openai", provider.base_url(), "sk-key-that-must-stay-secret-1234");
  auto session = create_session("Private title");
  auto stream = prompt(session["id"], text_prompt("a prompt that must stay private"));
  ASSERT_TRUE(stream->wait_end());
  HttpClient wrong(sidecar_->base_url(), "velmora", "guessed-password");
  EXPECT_EQ(wrong.get("/config").status, 401);
  EXPECT_EQ(sidecar_->stop(), 0);
  std::string log = sidecar_->all_stderr();
  EXPECT_NE(log.find("request"), std::string::npos) << "DEBUG lines are written";
  for (const char* secret :
       {"pw-that-must-stay-secret", "sk-key-that-must-stay-secret", "guessed-password",
        "a prompt that must stay private", "Private title"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// The shell may read the program's outputs late; a full pipe must not stall the server.
TEST(Outputs, ServerKeepsAnsweringWhenNobodyReadsItsLog) {
  TempFolder data;
  SidecarProcess::Options options;
  options.data_home = data.path();
  options.log_level = "DEBUG";
  options.read_stderr = false;
  SidecarProcess program(std::move(options));
  ASSERT_TRUE(program.wait_healthy());
  HttpClient client(program.base_url(), "velmora", program.password());
  // Each request logs a line; a few thousand fill the pipe's buffer many times over.
  for (int i = 0; i < 3000; ++i) {
    auto response = client.get("/session/ses_" + std::to_string(i) + std::string(200, 'x'));
    ASSERT_EQ(response.status, 404) << "request " << i << ": " << response.error;
  }
  EXPECT_EQ(program.stop(), 0) << "a blocked log does not hold the exit";
}

}  // namespace
}  // namespace sidecar::testing
