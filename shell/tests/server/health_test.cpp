/*
 * Tests how the shell decides that its sidecar is up: which host names count as local, how an
 * early end is worded, and how the health waiter probes until it gets an answer or the process
 * ends. The fixture writes a script for the stub, starts it on a picked port, then compares the
 * waiter's outcome with the requests the stub reported.
 */
#include "server/health.hpp"

#include "init/startup_steps.hpp"
#include "server/harness.hpp"

namespace velmora::server {
namespace {

using testing::eventually;
using testing::run_task;

TEST(LoopbackHost, RecognisesLocalNames) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.1.2", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host :
       {"128.0.0.1", "example.com", "localhost.example", "::2", "", "10.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(TerminationText, WritesTheExitData) {
  // The exit code comes first and the signal second; a missing one prints None, while a missing
  // payload drops the whole parenthesis.
  EXPECT_EQ(terminated_before_healthy(TerminatedPayload{1, std::nullopt}),
            "Sidecar terminated before becoming healthy (code=Some(1) signal=None)");
  EXPECT_EQ(terminated_before_healthy(TerminatedPayload{std::nullopt, 9}),
            "Sidecar terminated before becoming healthy (code=None signal=Some(9))");
  EXPECT_EQ(terminated_before_healthy(std::nullopt), "Sidecar terminated before becoming healthy");
}

class Health : public testing::SidecarTest {
 protected:
  std::uint16_t port = *init::pick_server_port();

  std::optional<StartedSidecar> start(const std::vector<std::string>& steps) {
    // The script must be on disk before the process that follows it starts.
    script(steps);
    auto started = start_sidecar(app, "127.0.0.1", port, "pw");
    if (!started) return std::nullopt;
    return std::move(*started);
  }

  std::size_t requests() const {
    std::size_t n = 0;
    for (const auto& line : report()) n += line.rfind("request ", 0) == 0 ? 1 : 0;
    return n;
  }
};

TEST_F(Health, ReadyOnceTheSidecarAnswers) {
  // A proxy that does not exist: a probe sent through it could never succeed.
  testing::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  testing::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
  auto started = start({"serve ok 1000", "block"});
  ASSERT_TRUE(started);
  auto outcome = run_task(*app, started->health->join());
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(logs.count(" INFO velmora_command_lib::server: Server ready elapsed="), 1u);
  auto line = logs.all()[*logs.find("Server ready")];
  // Skips the 8 characters of "elapsed="; stod stops at the first character that cannot belong to
  // the number.
  double elapsed = std::stod(line.substr(line.find("elapsed=") + 8));
  EXPECT_GE(elapsed, 1.0);
  // Refused probes came first, each with the sidecar's credentials.
  auto lines = report();
  // At least one refused probe plus the one that succeeded.
  EXPECT_GE(requests(), 2u);
  for (const auto& entry : lines) {
    if (entry.rfind("request ", 0) == 0) {
      EXPECT_EQ(entry, "request GET /global/health HTTP/1.1 auth=ok");
    }
  }
}

TEST_F(Health, RefusalsKeepItProbingUntilTheSidecarEnds) {
  auto started = start({"serve status 401", "block"});
  ASSERT_TRUE(started);
  // A third request proves that two refusals did not end the waiting.
  ASSERT_TRUE(eventually([&] { return requests() >= 3; }));
  EXPECT_FALSE(logs.find("Server ready"));
  (void)started->child.kill();
  auto outcome = run_task(*app, started->health->join());
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message,
            "Sidecar terminated before becoming healthy (code=None signal=Some(9))");
}

TEST_F(Health, AProbeInFlightIsAbandonedWhenTheSidecarEnds) {
  auto started = start({"serve hang", "block"});
  ASSERT_TRUE(started);
  // The stub has reported the request but leaves it unanswered, so the kill lands while a probe is
  // pending.
  ASSERT_TRUE(eventually([&] { return requests() >= 1; }));
  (void)started->child.kill();
  // Well before the probe's own 7-second limit.
  auto outcome = run_task(*app, started->health->join(), std::chrono::milliseconds(5000));
  EXPECT_FALSE(outcome.result);
}

TEST_F(Health, WithoutAPasswordNoCredentialsAreSent) {
  auto started = start({"serve status 200", "block"});
  ASSERT_TRUE(started);
  // Without this wait the first probe could fail on a refused connection, and the EXPECT_FALSE
  // below would pass for the wrong reason.
  ASSERT_TRUE(eventually([&] {
    auto lines = report();
    return std::find(lines.begin(), lines.end(), "listening") != lines.end();
  }));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The stub refuses a request without credentials.
  EXPECT_FALSE(run_task(*app, probe_health(base, std::nullopt)));
  auto lines = report();
  // The health waiter probes the same stub with the password, so the report mixes both kinds and
  // the line is searched for, not expected at a fixed place.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "request GET /global/health HTTP/1.1 auth=none"),
            lines.end());
  EXPECT_TRUE(run_task(*app, probe_health(base, std::optional<std::string>("pw"))));
}

}  // namespace
}  // namespace velmora::server
