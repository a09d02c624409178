// Remote access on the real sidecar, in a network namespace the test makes: the listener on
// the private address over HTTPS, pairing with the code, wrong codes, devices with their own
// credentials, revoking, stopping, and the tailnet mode against a stand-in for the tailscale
// program.
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "http/guard.hpp"
#include "remote/pairing.hpp"
#include "support/netns.hpp"
#include "support/sidecar_test.hpp"
#include "support/ws_client.hpp"

namespace sidecar::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLan = "192.168.77.2";
constexpr const char* kTailnet = "100.101.102.103";

class RemoteAccess : public SidecarTest {
 protected:
  void SetUp() override {
    auto entered =
        NetworkNamespace::enter({std::string(kLan) + "/24", std::string(kTailnet) + "/32"});
    if (auto* reason = std::get_if<std::string>(&entered)) {
      GTEST_SKIP() << "remote access needs a network namespace of its own: " << *reason;
    }
    namespace_ = std::move(std::get<std::unique_ptr<NetworkNamespace>>(entered));
    std::filesystem::create_directories(pages_.path() / "assets");
    std::ofstream(pages_.path() / "index.html")
        << "<!doctype html><html><head><script type=\"module\" src=\"/assets/app.js\"></script>"
           "</head><body></body></html>";
    std::ofstream(pages_.path() / "assets" / "app.js") << "console.log('interface');";
    start(sidecar_options());
  }

  SidecarProcess::Options sidecar_options() {
    SidecarProcess::Options options;
    options.env["VELMORA_PAGE_DIR"] = pages_.path().string();
    options.env["HOME"] = pages_.path().string();
    const char* path = std::getenv("PATH");
    options.env["PATH"] = tools_.path().string() + ":" + (path != nullptr ? path : "");
    return options;
  }

  void TearDown() override {
    client_.reset();
    if (sidecar_) sidecar_->kill_hard();
    namespace_.reset();
  }

  json start_remote(const std::string& mode, int expected = 200) {
    auto response = api().post("/rc/start", {{"mode", mode}});
    EXPECT_EQ(response.status, expected) << response.body;
    return response.body_json();
  }

  json status() { return api().get("/rc/status").body_json(); }

  // The listener's base URL without the final slash, from the status.
  std::string base() {
    std::string url = status().value("url", "");
    return url.empty() ? url : url.substr(0, url.size() - 1);
  }

  std::filesystem::path tls_folder() { return data_.path() / "velmora" / "remote"; }

  // A client of the remote listener; over HTTPS it trusts the kept certificate alone, so
  // every answer also proves that the listener serves that certificate for its address.
  std::unique_ptr<HttpClient> device(const std::string& base_url, const std::string& user = "",
                                     const std::string& password = "",
                                     const std::string& source = "") {
    auto client = std::make_unique<HttpClient>(base_url, user, password);
    if (base_url.rfind("https://", 0) == 0)
      client->set_ca_file((tls_folder() / "certificate.pem").string());
    client->set_source(source);
    return client;
  }

  Response pair(const std::string& code, const std::string& base_url,
                const std::string& source = "") {
    return device(base_url, "", "", source)
        ->post("/rc/pair", {{"code", code}}, {"User-Agent: test-phone/1.0"});
  }

  // A stand-in for the tailscale program that prints this status.
  void tailscale_prints(const std::string& json_text, int exit_code = 0) {
    auto file = tools_.path() / "tailscale";
    std::ofstream(file) << "#!/bin/sh\ncat <<'EOF'\n"
                        << json_text << "\nEOF\nexit " << exit_code << "\n";
    ::chmod(file.c_str(), 0755);
  }

  std::unique_ptr<NetworkNamespace> namespace_;
  TempFolder pages_;
  TempFolder tools_;
};

TEST_F(RemoteAccess, PairsADeviceOnceWithTheRightCode) {
  auto started = start_remote("local");
  EXPECT_EQ(started["running"], true);
  auto now = status();
  ASSERT_EQ(now["mode"], "local");
  std::string url = now["url"];
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(https://192\.168\.77\.2:\d+/)"))) << url;
  std::string code = now["pairingCode"];
  EXPECT_TRUE(std::regex_match(code, std::regex(R"(\d{6})"))) << code;
  std::string lan = base();

  // The page and pairing need no credentials; the API does, and never takes the password.
  auto anonymous = device(lan);
  auto page = anonymous->get("/");
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_NE(page.body.find("<head><script src=\"/rc/connection.js\"></script>"), std::string::npos);
  EXPECT_NE(
      page.header("content-security-policy").find("connect-src 'self' wss://" + lan.substr(8)),
      std::string::npos);
  EXPECT_EQ(anonymous->get("/assets/app.js").body, "console.log('interface');");
  EXPECT_EQ(anonymous->get("/assets/..%2Findex.html").status, 404);
  EXPECT_EQ(anonymous->get("/rc/pair").status, 200);
  EXPECT_EQ(anonymous->get("/global/health").status, 401);
  EXPECT_EQ(device(lan, "velmora", sidecar_->password())->get("/global/health").status, 401);
  // The pages are the remote listener's only.
  EXPECT_EQ(api().get("/").status, 404);

  EXPECT_EQ(pair("000000" == code ? "111111" : "000000", lan).status, 403);
  auto paired = pair(code, lan);
  ASSERT_EQ(paired.status, 200) << paired.body;
  std::string user = paired.body_json()["username"];
  std::string token = paired.body_json()["password"];
  EXPECT_NE(token, sidecar_->password());
  EXPECT_EQ(pair(code, lan).status, 410) << "a code pairs one device";

  auto phone = device(lan, user, token);
  EXPECT_EQ(phone->get("/global/health").status, 200);
  EXPECT_EQ(phone->get("/session").status, 200);
  // A device learns only that it is one: no address, no pairing code.
  auto seen = phone->get("/rc/status");
  ASSERT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body_json(), json({{"running", true}, {"pairedDevice", true}}));
  EXPECT_EQ(phone->post("/rc/stop", json::object()).status, 403)
      << "devices do not manage remote access";
  EXPECT_EQ(HttpClient(sidecar_->base_url(), user, token).get("/global/health").status, 401);
  EXPECT_EQ(device(lan, user, token + "0")->get("/global/health").status, 401);
  // Host and Origin are checked as on the loopback listener.
  EXPECT_EQ(
      phone->get("/global/health", {"Host: 127.0.0.1:" + lan.substr(lan.rfind(':') + 1)}).status,
      403);
  EXPECT_EQ(phone->get("/global/health", {"Origin: https://evil.example"}).status, 403);
  EXPECT_EQ(phone->get("/global/health", {"Origin: http://" + lan.substr(8)}).status, 403);
  EXPECT_EQ(phone->get("/global/health", {"Origin: " + lan}).status, 200);

  auto devices = api().get("/rc/sessions").body_json();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["id"], user);
  EXPECT_EQ(devices[0]["userAgent"], "test-phone/1.0");
  EXPECT_GT(devices[0]["connectedAt"].get<std::int64_t>(), 0);
  EXPECT_NE(status()["pairingCode"], code) << "a used code is replaced";
}

TEST_F(RemoteAccess, LocalModeIsServedOverHttpsOnly) {
  start_remote("local");
  std::string lan = base();
  std::string code = status()["pairingCode"];
  // Plain HTTP reaches no route: not the page, not pairing (the code stays valid), not the API.
  std::string plain = "http://" + lan.substr(8);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/"}, {"POST", "/rc/pair"}, {"GET", "/global/health"}}) {
    auto answer = HttpClient(plain, "velmora", sidecar_->password())
                      .request(method, path, method == "POST" ? json{{"code", code}}.dump() : "");
    EXPECT_EQ(answer.status, 400) << method << " " << path;
    EXPECT_EQ(answer.body_json()["error"], "This address takes HTTPS only: open it with https://");
  }
  auto paired = pair(code, lan);
  ASSERT_EQ(paired.status, 200) << paired.body << paired.error;

  // The key is the user's alone, and both stay for the next run of the program.
  struct stat key {};
  ASSERT_EQ(::stat((tls_folder() / "key.pem").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string certificate = read(tls_folder() / "certificate.pem");
  EXPECT_NE(certificate.find("BEGIN CERTIFICATE"), std::string::npos);
  client_.reset();
  ASSERT_EQ(sidecar_->stop(), 0);
  start(sidecar_options());
  start_remote("local");
  EXPECT_EQ(read(tls_folder() / "certificate.pem"), certificate);
  EXPECT_EQ(pair(status()["pairingCode"], base()).status, 200);
}

TEST_F(RemoteAccess, RefusedCredentialsOpenNoLoginDialog) {
  start_remote("local");
  std::string lan = base();
  for (const Headers& headers : {Headers{}, Headers{"Origin: " + lan}}) {
    auto refused = device(lan, "dev_gone", "stale")->get("/global/health", headers);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.header("www-authenticate"), "") << "a page waits on a browser's own dialog";
  }
  // Other clients of the desktop's own listener still get the challenge.
  auto local = HttpClient(sidecar_->base_url(), "", "").get("/global/health");
  EXPECT_EQ(local.status, 401);
  EXPECT_EQ(local.header("www-authenticate"), "Basic realm=\"velmora\"");
}

// Loopback addresses stand for other machines on the network: any 127.x.y.z is this machine's.
std::string other_client(int n) {
  return "127.0.0." + std::to_string(n + 2);
}

TEST_F(RemoteAccess, WrongCodesBarTheirSenderOnly) {
  start_remote("local");
  std::string code = status()["pairingCode"];
  std::string wrong = code == "123456" ? "654321" : "123456";
  std::string lan = base();
  for (int i = 0; i < remote::Pairing::kFreeTries; ++i) EXPECT_EQ(pair(wrong, lan).status, 403);
  // Past the free tries each wrong code bars the sender twice as long, so one soon finds it
  // barred however slowly the requests go.
  Response barred;
  for (int i = 0; i < 12 && barred.status != 429; ++i) {
    barred = pair(wrong, lan);
    ASSERT_TRUE(barred.status == 403 || barred.status == 429) << barred.status;
  }
  ASSERT_EQ(barred.status, 429);
  EXPECT_TRUE(
      std::regex_match(barred.body_json()["error"].get<std::string>(),
                       std::regex(R"(Too many wrong pairing codes; try again in \d+ seconds?)")))
      << barred.body;
  EXPECT_EQ(pair(code, lan, other_client(0)).status, 200) << "another client still pairs";
}

TEST_F(RemoteAccess, TooManyWrongCodesInAllReplaceTheCode) {
  start_remote("local");
  std::string code = status()["pairingCode"];
  std::string wrong = code == "123456" ? "654321" : "123456";
  std::string lan = base();
  for (int i = 0; i < remote::Pairing::kTries; ++i) {
    auto answer = pair(wrong, lan, other_client(i / remote::Pairing::kFreeTries));
    ASSERT_EQ(answer.status, 403) << i << answer.error;
  }
  std::string fresh = status()["pairingCode"];
  EXPECT_NE(fresh, code);
  auto replaced = pair(code, lan, other_client(100));
  EXPECT_EQ(replaced.status, 410) << "the old code is told apart from a wrong one";
  EXPECT_EQ(pair(fresh, lan, other_client(100)).status, 200);
}

TEST_F(RemoteAccess, RevokingAndStoppingShutDevicesOut) {
  start_remote("local");
  std::string lan = base();
  auto first = pair(status()["pairingCode"], lan).body_json();
  auto second = pair(status()["pairingCode"], lan).body_json();
  auto one = device(lan, first["username"], first["password"]);
  auto two = device(lan, second["username"], second["password"]);

  // A device's terminal is its own, and goes with it.
  auto created = one->post("/pty", {{"title", "Velmora Terminal"}});
  ASSERT_EQ(created.status, 200) << created.body;
  std::string id = created.body_json()["id"];
  WebSocketClient::Options options;
  options.host = kLan;
  options.port = static_cast<std::uint16_t>(std::stoi(lan.substr(lan.rfind(':') + 1)));
  options.origin = lan;
  options.ca_file = (tls_folder() / "certificate.pem").string();
  options.target = "/pty/" + id + "/connect?auth_token=" +
                   http::base64_encode(second["username"].get<std::string>() + ":" +
                                       second["password"].get<std::string>());
  EXPECT_EQ(WebSocketClient(options).status(), 404) << "another device cannot reach it";
  options.target = "/pty/" + id + "/connect?auth_token=" +
                   http::base64_encode(first["username"].get<std::string>() + ":" +
                                       first["password"].get<std::string>());
  WebSocketClient terminal(options);
  ASSERT_TRUE(terminal.open()) << terminal.status() << terminal.body();
  terminal.send("echo remote-$((40+2))\r");
  EXPECT_TRUE(terminal.wait_for_text("remote-42"));

  EXPECT_EQ(api().del("/rc/sessions/" + first["username"].get<std::string>()).status, 200);
  EXPECT_EQ(one->get("/global/health").status, 401);
  EXPECT_TRUE(terminal.wait_closed()) << "the revoked device's terminal ends";
  EXPECT_EQ(two->get("/global/health").status, 200);
  EXPECT_EQ(api().del("/rc/sessions/" + first["username"].get<std::string>()).status, 404);

  EXPECT_EQ(api().post("/rc/stop", json::object()).status, 200);
  EXPECT_EQ(status(), json({{"running", false}}));
  auto closed = device(lan)->get("/rc/pair");
  EXPECT_EQ(closed.status, 0) << "the listener is closed";
  EXPECT_EQ(api().get("/rc/sessions").body_json(), json::array());
  // Started again, the devices of before are not paired any more.
  start_remote("local");
  EXPECT_EQ(device(base(), second["username"], second["password"])->get("/global/health").status,
            401);
}

TEST_F(RemoteAccess, RemoteModeNeedsAConnectedTailscale) {
  auto missing = start_remote("remote", 503);
  EXPECT_EQ(missing["error"], "Tailscale is not installed on this machine");
  tailscale_prints(R"({"BackendState": "Stopped", "Self": {"TailscaleIPs": []}})");
  EXPECT_EQ(start_remote("remote", 503)["error"], "Tailscale is not connected (state Stopped)");
  tailscale_prints(R"({"BackendState": "Running", "Self": {"TailscaleIPs": ["fd7a:115c::1", ")" +
                   std::string(kTailnet) + R"("]}})");
  start_remote("remote");
  auto now = status();
  EXPECT_EQ(now["mode"], "remote");
  std::string url = now["url"];
  EXPECT_EQ(url.rfind(std::string("http://") + kTailnet + ":", 0), 0u) << url;
  auto paired = pair(now["pairingCode"], base());
  EXPECT_EQ(paired.status, 200) << paired.body;
  EXPECT_EQ(status()["running"], true);
  // Starting local afterwards moves the listener and ends the tailnet devices.
  start_remote("local");
  EXPECT_EQ(status()["mode"], "local");
  EXPECT_EQ(api().get("/rc/sessions").body_json(), json::array());
}

TEST_F(RemoteAccess, StartIsCheckedAndOwnerOnly) {
  EXPECT_EQ(api().post("/rc/start", {{"mode", "everywhere"}}).status, 400);
  EXPECT_EQ(api().post("/rc/start", {{"mode", "local"}, {"port", 70000}}).status, 400);
  EXPECT_EQ(api().post("/rc/stop", json::object()).status, 200) << "stopping twice is fine";
  EXPECT_EQ(status(), json({{"running", false}}));
}

}  // namespace
}  // namespace sidecar::testing
