// The rules every request passes: credentials, Host, Origin, CORS, errors and limits.
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>

#include "http/guard.hpp"
#include "support/raw_connection.hpp"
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
    EXPECT_EQ(response.reason, "Host not allowed");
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

// A refusal says why in its reason phrase as well as in its body, since a page's request layer
// shows only the status line; an unknown path or method keeps the standard phrase.
TEST_F(Security, ErrorsAreJsonAndSayWhyInTheirReasonPhrase) {
  auto missing = api().get("/nothing/here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_EQ(missing.body_json().value("error", ""), "Not Found: /nothing/here");
  auto method = api().request("PUT", "/global/health");
  EXPECT_EQ(method.status, 405);
  EXPECT_EQ(method.reason, "Method Not Allowed");
  auto bad = api().request("POST", "/session", "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.reason, "The request body is not valid JSON");
  EXPECT_EQ(bad.body_json().value("error", ""), "The request body is not valid JSON");
  EXPECT_EQ(api().post("/session", json::array()).status, 400);
}

TEST_F(Security, HeaderAndBodySizesAreBounded) {
  auto big_header = api().get("/session", {"X-Filler: " + std::string(20000, 'a')});
  EXPECT_EQ(big_header.status, 431);
  auto big_body =
      api().request("POST", "/session", "{\"title\":\"" + std::string(2 << 20, 'a') + "\"}");
  EXPECT_EQ(big_body.status, 413);
  EXPECT_EQ(big_body.reason, "The request body is too large: this request may carry at most 1 MiB");
  // Refused requests are answered for what they are, however large.
  const std::string large_prompt = "{\"title\":\"" + std::string(2 << 20, 'a') + "\"}";
  HttpClient stale(sidecar_->base_url(), "velmora", "stale-password");
  EXPECT_EQ(stale.request("POST", "/session", large_prompt).status, 401);
  auto foreign = api().request("POST", "/session", large_prompt, {"Origin: https://evil.example"});
  EXPECT_EQ(foreign.status, 403);
  // The server goes on serving.
  EXPECT_EQ(api().get("/global/health").status, 200);
}

// Copies and dumps of a JSON value recurse once per level, so the nesting a body may have is
// bounded while it is parsed: a configuration nested 80,000 deep would end the server.
TEST_F(Security, DeeplyNestedBodiesAreRefused) {
  // A value of `levels` arrays or objects, one inside the other.
  auto nested = [](int levels, bool objects) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    text += "0";
    for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
  };
  auto session = [&](int levels, bool objects) {
    return "{\"title\":\"Nested\",\"extra\":" + nested(levels - 1, objects) + "}";
  };
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    long status;
  };
  const Case cases[] = {
      {"POST", "/session", session(64, false), 200},
      {"POST", "/session", session(64, true), 200},
      {"POST", "/session", session(65, false), 400},
      {"POST", "/session", session(65, true), 400},
      {"PATCH", "/config", "{\"agent\":" + nested(80'000, false) + "}", 400},
      {"PATCH", "/config", "{\"agent\":" + nested(80'000, true) + "}", 400},
  };
  for (const auto& [method, path, body, status] : cases) {
    auto response = api().request(method, path, body);
    EXPECT_EQ(response.status, status)
        << method << " " << path << ", " << body.size() << " bytes: " << response.error;
    if (status == 400) {
      EXPECT_EQ(response.body_json(),
                json({{"error", "The request body is nested deeper than 64 levels"}}));
    }
  }
  EXPECT_EQ(api().get("/global/health").status, 200);
  EXPECT_EQ(api().get("/session").body_json().size(), 2u);
}

TEST_F(Security, ManyConcurrentKeepAliveConnections) {
  constexpr int kClients = 48;
  constexpr int kRequests = 25;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      HttpClient client(sidecar_->base_url(), "velmora", sidecar_->password());
      for (int r = 0; r < kRequests; ++r) ok += client.get("/session").status == 200 ? 1 : 0;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(ok.load(), kClients * kRequests);
}

// A client without credentials gets a few seconds for its request head; an authenticated
// connection may idle far longer between requests.
TEST_F(Security, UnauthenticatedHeadsHaveAShortDeadline) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(sidecar_->port()) + "\r\n";
  const std::string request = "GET /global/health HTTP/1.1\r\n" + host + "Authorization: Basic " +
                              http::base64_encode("velmora:" + sidecar_->password()) + "\r\n\r\n";
  RawConnection authenticated(sidecar_->port());
  ASSERT_TRUE(authenticated.send(request));
  ASSERT_EQ(answer_status(authenticated.read_answer()), 200);
  RawConnection unfinished(sidecar_->port());
  ASSERT_TRUE(unfinished.send("GET /session HTTP/1.1\r\n" + host));
  ASSERT_TRUE(unfinished.read_to_close(std::chrono::seconds(20)))
      << "a half-sent head holds its connection";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(authenticated.send(request));
  EXPECT_EQ(answer_status(authenticated.read_answer()), 200);
}

// The soft descriptor limit is raised to the hard one at start.
TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOneAndChildrenGetTheInheritedOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  std::uint64_t hard = std::min<std::uint64_t>(own.rlim_max, 4096);
  if (hard <= 256) GTEST_SKIP() << "the hard limit is " << hard;
  TempFolder data;
  SidecarProcess::Options options;
  options.data_home = data.path();
  options.descriptor_limit = {{256, hard}};
  SidecarProcess program(std::move(options));
  ASSERT_TRUE(program.wait_healthy()) << program.all_stderr();
  std::ifstream limits("/proc/" + std::to_string(program.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::smatch values;
  ASSERT_TRUE(std::regex_search(line, values, std::regex("([0-9]+) +([0-9]+)"))) << line;
  EXPECT_EQ(values[1], std::to_string(hard));
  EXPECT_EQ(values[2], std::to_string(hard));

  // The programs it starts get the limit it inherited.
  HttpClient client(program.base_url(), "velmora", program.password());
  auto ran =
      client.post("/shell/exec", {{"cmd", "sh"}, {"args", {"-c", "ulimit -n"}}, {"cwd", "/"}});
  ASSERT_EQ(ran.status, 200) << ran.body;
  EXPECT_EQ(ran.body_json()["stdout"], "256\n");
}

// With no descriptor left a failing accept is retried every moment; it is logged now and then.
TEST(Descriptors, RunningOutIsLoggedNowAndThen) {
  TempFolder data;
  auto start = [&](std::optional<std::uint64_t> limit) {
    SidecarProcess::Options options;
    options.data_home = data.path();
    if (limit) options.descriptor_limit = {{*limit, *limit}};
    return std::make_unique<SidecarProcess>(std::move(options));
  };
  auto program = start(std::nullopt);
  ASSERT_TRUE(program->wait_healthy()) << program->all_stderr();
  auto fds = std::filesystem::path("/proc") / std::to_string(program->pid()) / "fd";
  auto in_use = static_cast<std::uint64_t>(std::distance(std::filesystem::directory_iterator(fds),
                                                         std::filesystem::directory_iterator()));
  program->stop();
  // Eight more than it uses idle: fewer than the connections it would admit.
  program = start(in_use + 8);
  ASSERT_TRUE(program->wait_healthy()) << program->all_stderr();
  std::vector<std::unique_ptr<RawConnection>> idle;
  idle.reserve(16);
  for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<RawConnection>(program->port()));
  auto warnings = [&] {
    std::string log = program->all_stderr();
    std::size_t count = 0;
    for (auto at = log.find("accept failed"); at != std::string::npos;
         at = log.find("accept failed", at + 1)) {
      ++count;
    }
    return count;
  };
  // The first failure is logged; the retries of the next two seconds, well inside the
  // warning interval, are not.
  auto waited = std::chrono::steady_clock::now();
  while (warnings() == 0 && std::chrono::steady_clock::now() - waited < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(warnings(), 1u) << program->all_stderr();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(warnings(), 1u) << program->all_stderr();
}

// Idle connections without credentials, however many, cannot lock the interface out: at the
// cap, a new connection closes the one idle the longest.
class ConnectionCap : public SidecarTest {
 protected:
  // The cap is half of these.
  static constexpr std::uint64_t kDescriptors = 256;
  void SetUp() override {
    SidecarProcess::Options options;
    options.descriptor_limit = {{kDescriptors, kDescriptors}};
    start(std::move(options));
  }
};

TEST_F(ConnectionCap, IdleClientsCannotLockTheInterfaceOut) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(sidecar_->port()) + "\r\n";
  // Silent, half a head, and a refused request whose body never ends.
  const std::string openings[] = {
      "", "GET /session HTTP/1.1\r\n" + host,
      "POST /session HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n{\"ti"};
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::uint64_t i = 0; i < kDescriptors + 44; ++i) {
    idle.push_back(std::make_unique<RawConnection>(sidecar_->port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
    idle.back()->send(openings[i % std::size(openings)]);
  }
  api().set_timeout(std::chrono::seconds(3));
  auto answered = api().get("/session");
  EXPECT_EQ(answered.status, 200) << answered.error;
  EXPECT_TRUE(idle.front()->read_to_close(std::chrono::seconds(3)))
      << "the longest-idle connection was closed";
  EXPECT_EQ(api().get("/global/health").status, 200);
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
