// MCP servers: configured by name, connected over stdio (a program of its own process group),
// streamable HTTP and HTTP with server-sent events; their tools listed and called; a server
// that ends reported as failed; disconnecting ends the program with its group.
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <functional>

#include "mcp/manager.hpp"
#include "support/fake_mcp_http.hpp"
#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

namespace asio = boost::asio;

// Builds one server's configuration entry: the command array holds the program first and then the
// extra arguments in order. With no env given, the entry still carries an empty object.
json stdio_server(const std::vector<std::string>& extra = {}, const json& env = json::object()) {
  json command = json::array({VELMORA_FAKE_MCP_STDIO});
  for (const auto& arg : extra) command.push_back(arg);
  return {{"type", "stdio"}, {"command", command}, {"env", env}};
}

// Whether the process has ended: gone, or a zombie its new parent has not reaped yet.
bool ended(pid_t pid) {
  // Signal 0 delivers nothing and just checks that the pid can be signalled; an error from it
  // counts as ended.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')' is
  // the one to search for. The state letter comes two characters later: in "12 (sh) Z" the ')' is
  // at 6 and the Z at 8. If the process goes between kill and this read, the line is empty and the
  // answer is false; the next poll then sees it gone.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Polls every 10 ms and gives false once the limit has passed. The process is checked before the
// clock, so one that has already ended succeeds even with a limit of zero.
bool wait_ended(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Takes the names in the order the status lists them. A status without "tools", as for a server
// that is not connected, gives an empty list instead of an exception.
std::vector<std::string> tool_names(const json& status) {
  std::vector<std::string> names;
  for (const auto& name : status.value("tools", json::array())) names.push_back(name);
  return names;
}

class Mcp : public SidecarTest {
 protected:
  // A failed ASSERT in here leaves this helper and not the calling test, which then goes on with
  // the failure recorded.
  void configure(const json& servers) {
    auto answer = api().patch("/config", {{"mcp", servers}});
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  // The segment goes into the path as it is, so callers percent-encode names with spaces or
  // reserved characters themselves.
  Response connect(const std::string& segment) {
    return api().post("/mcp/" + segment + "/connect", json::object());
  }
  Response disconnect(const std::string& segment) {
    return api().post("/mcp/" + segment + "/disconnect", json::object());
  }
  json listed() { return api().get("/mcp").body_json(); }

  TempFolder scratch_;
};

// Follows one server through its whole life: disabled, connected, connected again, disconnected.
// The process ids come from a file that the fake server writes, so the test can look at the real
// processes and not just at the reported status.
TEST_F(Mcp, StdioServerConnectsListsItsToolsAndEndsWithItsGroupOnDisconnect) {
  std::string pid_file = (scratch_.path() / "pids").string();
  // The name with spaces and an ampersand shows that the path is decoded before the lookup. The
  // "web" entry is never connected in this test; it shows that configuring a server is not enough
  // to start it.
  configure({{"files & more", stdio_server({"--pid-file", pid_file})},
             {"web", {{"type", "http"}, {"url", "http://127.0.0.1:9/mcp"}}}});
  // Whole objects are compared, so an unconnected server must show neither tools nor an error.
  EXPECT_EQ(listed(), json({{"files & more", {{"name", "files & more"}, {"status", "disabled"}}},
                            {"web", {{"name", "web"}, {"status", "disabled"}}}}));

  auto answer = connect("files%20%26%20more");
  ASSERT_EQ(answer.status, 200) << answer.body;
  json status = answer.body_json();
  EXPECT_EQ(status["status"], "connected");
  EXPECT_EQ(tool_names(status), (std::vector<std::string>{"echo", "env", "pinged", "exit"}));
  EXPECT_EQ(listed()["files & more"], status);
  EXPECT_EQ(connect("files%20%26%20more").body_json(), status)
      << "connecting again changes nothing";

  pid_t server = 0;
  pid_t child = 0;
  // The file holds the server's pid and then its child's. If reading fails, both stay 0, and the
  // assertions below must stop the test there: getpgid(0) would answer for the test's own process,
  // and kill(0, 0) would address its own group.
  std::ifstream(pid_file) >> server >> child;
  ASSERT_GT(server, 0);
  ASSERT_GT(child, 0);
  EXPECT_EQ(::getpgid(server), server) << "the server leads a process group of its own";
  EXPECT_EQ(::getpgid(child), server);

  auto off = disconnect("files%20%26%20more");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.body_json()["status"], "disabled");
  // The server is checked without waiting, which pins down that disconnect answers after the
  // process has ended. The child is polled instead, since its end may be seen a little later.
  EXPECT_TRUE(ended(server)) << "the server has ended when the answer comes";
  EXPECT_TRUE(wait_ended(child)) << "so has the rest of its group";
  EXPECT_EQ(listed()["files & more"]["status"], "disabled");
}

TEST_F(Mcp, NamesThatCannotBeOneAreRefusedAndUnknownOnesAreNotFound) {
  configure({{"tools", stdio_server()}});
  // Decoded, these are ".", "..", a name with a newline and a name with a tab. They must give 400,
  // unlike the well-formed but unknown name below, which gives 404.
  for (std::string segment : {"%2E", "%2E%2E", "a%0Ab", "tab%09"}) {
    EXPECT_EQ(connect(segment).status, 400) << segment;
    EXPECT_EQ(disconnect(segment).status, 400) << segment;
  }
  EXPECT_EQ(connect("nobody").status, 404);
  EXPECT_EQ(disconnect("nobody").status, 404);

  // Every entry breaks one rule: servers not an object, a name of "..", an unknown type, an empty
  // command, a command given as one string, an argument that is no string, an env value that is no
  // string, an env name containing "=", a URL that is not HTTP, and no URL at all.
  const std::vector<json> refused = {
      json::array(),
      {{"..", stdio_server()}},
      {{"x", {{"type", "pipe"}}}},
      {{"x", {{"type", "stdio"}, {"command", json::array()}}}},
      {{"x", {{"type", "stdio"}, {"command", "npx -y server"}}}},
      {{"x", {{"type", "stdio"}, {"command", {"npx", 5}}}}},
      {{"x", {{"type", "stdio"}, {"command", {"npx"}}, {"env", {{"A", 1}}}}}},
      {{"x", {{"type", "stdio"}, {"command", {"npx"}}, {"env", {{"A=B", "c"}}}}}},
      {{"x", {{"type", "sse"}, {"url", "file:///tmp/x"}}}},
      {{"x", {{"type", "http"}}}},
  };
  for (const auto& member : refused) {
    EXPECT_EQ(api().patch("/config", {{"mcp", member}}).status, 400) << member;
  }
}

TEST_F(Mcp, AServerThatCannotStartIsReportedAsFailed) {
  // Two ways to fail at the start: a program that does not exist, and a port picked as free, where
  // nothing should be listening. Both must give the same 502 and the same kind of status.
  configure(
      {{"missing", {{"type", "stdio"}, {"command", {"/no/such/velmora-mcp-server"}}}},
       {"closed",
        {{"type", "http"}, {"url", "http://127.0.0.1:" + std::to_string(free_port()) + "/mcp"}}}});
  for (std::string name : {"missing", "closed"}) {
    auto answer = connect(name);
    EXPECT_EQ(answer.status, 502) << answer.body;
    // The failure is read from the list and not from the connect answer, so it has to be
    // remembered after the request is over.
    auto status = listed()[name];
    EXPECT_EQ(status["status"], "failed");
    EXPECT_FALSE(status.value("error", "").empty());
  }
}

TEST_F(Mcp, EnvAndHeaderValuesAreMaskedAndAMaskSentBackKeepsThem) {
  const std::string token = "mcp-token-0123456789WXYZ";
  const std::string bearer = "Bearer abcdefghijklmnop1234";
  // This path becomes $0 in the shell script below and the fake server's program becomes $1,
  // because sh -c numbers the arguments after the script from zero. The script must end in exec so
  // that the server takes over the shell's stdin and stdout.
  std::string seen = (scratch_.path() / "seen").string();
  // A shell that notes the values the server is started with, then becomes the server.
  json command = {"/bin/sh", "-c", R"(printf '%s|%s' "$TOKEN" "$SHORT" > "$0"; exec "$1")", seen,
                  VELMORA_FAKE_MCP_STDIO};
  configure({{"local",
              {{"type", "stdio"},
               {"command", command},
               {"env", {{"TOKEN", token}, {"SHORT", "hunter2"}, {"EMPTY", ""}}}}},
             {"web",
              {{"type", "http"},
               {"url", "http://127.0.0.1:9/mcp"},
               {"headers", {{"Authorization", bearer}}}}}});
  auto shown = api().get("/config");
  ASSERT_EQ(shown.status, 200);
  // The raw body is searched, so a value leaking under any other member would be found too.
  for (const auto& secret : {token, bearer, std::string("hunter2")})
    EXPECT_EQ(shown.body.find(secret), std::string::npos) << shown.body;
  json servers = shown.body_json()["mcp"];
  // A long value keeps its last four characters behind eight dots, so the token shows WXYZ. The
  // seven-character value is hidden whole, as four of its characters would give away too much, and
  // an empty value stays empty.
  EXPECT_EQ(servers["local"]["env"],
            json({{"TOKEN", "••••••••WXYZ"}, {"SHORT", "••••••••"}, {"EMPTY", ""}}));
  EXPECT_EQ(servers["web"]["headers"], json({{"Authorization", "••••••••1234"}}));
  EXPECT_EQ(servers["local"]["command"], command) << "only the secret values are masked";

  // The cases run in order against one stored configuration, so each starts from what the ones
  // before it left. Those expecting 400 have no started_with, as they do not get as far as
  // starting the server.
  struct Case {
    const char* what;
    std::function<void(json&)> change;  // applied to the servers as GET shows them
    long status;
    std::string started_with;  // what the server then sees; empty: as before
  } cases[] = {
      {"all sent back masked", [](json&) {}, 200, token + "|hunter2"},
      {"one value replaced", [](json& s) { s["local"]["env"]["SHORT"] = "changed"; }, 200,
       token + "|changed"},
      {"a mask for a value not stored", [](json& s) { s["local"]["env"]["OTHER"] = "••••••••"; },
       400, ""},
      {"a mask that fits no stored value",
       [](json& s) { s["local"]["env"]["TOKEN"] = "••••••••ABCD"; }, 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fetched anew for each case: the change is applied to masked values, just as a settings page
    // would send them back.
    json changed = api().get("/config").body_json()["mcp"];
    c.change(changed);
    auto answer = api().patch("/config", {{"mcp", changed}});
    ASSERT_EQ(answer.status, c.status) << answer.body;
    if (c.status != 200) {
      // The text is checked as well as the status, so that a 400 for some other reason does not
      // pass.
      EXPECT_NE(answer.body_json()["error"].get<std::string>().find("is a masked value"),
                std::string::npos)
          << answer.body;
      continue;
    }
    EXPECT_EQ(answer.body.find(token), std::string::npos) << "the answer is masked too";
    // The shell writes the file before it becomes the server, so the file is complete once connect
    // has answered.
    ASSERT_EQ(connect("local").status, 200);
    std::ifstream in(seen);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.started_with);
    // Without this the next connect would find the server running and leave it alone, and the file
    // would still hold the values of the earlier start.
    ASSERT_EQ(disconnect("local").status, 200);
  }
}

TEST_F(Mcp, ASecondServerWhoseToolsWouldTakeTheSameNamesIsRefused) {
  // The two names differ in the configuration but give the same tool names, which would leave no
  // way to tell whose tool is meant. The clash matters when connecting, so configuring both is
  // accepted.
  configure({{"my server", stdio_server()}, {"my_server", stdio_server()}});
  ASSERT_EQ(connect("my%20server").status, 200);
  auto refused = connect("my_server");
  EXPECT_EQ(refused.status, 409) << refused.body;
  // The raw JSON body is searched, where the quotes around the name are escaped with backslashes.
  EXPECT_NE(refused.body.find("same names as \\\"my server\\\""), std::string::npos)
      << refused.body;
  // A refused connect is no failure of the server, so its status stays as it was.
  EXPECT_EQ(listed()["my_server"]["status"], "disabled");
  ASSERT_EQ(disconnect("my%20server").status, 200);
  EXPECT_EQ(connect("my_server").status, 200) << "free once the other is gone";
}

// One fake server offers both transports at different URLs, so its record of methods covers both
// connections.
TEST_F(Mcp, HttpServersConnectInBothForms) {
  FakeMcpHttpServer remote;
  configure({{"streamable", {{"type", "http"}, {"url", remote.streamable_url()}}},
             {"events", {{"type", "sse"}, {"url", remote.sse_url()}}}});
  for (std::string name : {"streamable", "events"}) {
    auto answer = connect(name);
    ASSERT_EQ(answer.status, 200) << name << " " << answer.body;
    EXPECT_EQ(tool_names(answer.body_json()), std::vector<std::string>{"shout"});
  }
  auto methods = remote.methods();
  // One notification for each of the two connections: the handshake is completed in both forms.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "notifications/initialized"), 2);
  ASSERT_EQ(disconnect("streamable").status, 200);
  EXPECT_EQ(remote.session_deletes(), 1) << "the session is ended";
  ASSERT_EQ(disconnect("events").status, 200);
  // This form is checked by its event stream, which closes when the client leaves; the wait allows
  // for the fake server noticing that a little later.
  EXPECT_TRUE(remote.wait_streams_closed());
}

// The manager in this process, as the agent engine calls it.
class McpTools : public ::testing::Test {
 protected:
  // Runs a coroutine to its end on the calling thread: it is spawned on io_, handlers are run
  // until the completion handler sets done, and then the value is returned or the exception
  // rethrown. The handler may capture locals by reference because this function does not return
  // before it has run.
  template <typename T>
  T await(asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io_, std::move(work), [&](const std::exception_ptr& error, T value) {
      failure = error;
      if (!error) out = std::move(value);
      done = true;
    });
    // Waiting on a channel is no work of the io_context's: the guard keeps it from stopping
    // (it stops when the guard of an earlier wait goes).
    io_.restart();
    auto guard = asio::make_work_guard(io_);
    while (!done) io_.run_one();  // NOLINT(bugprone-infinite-loop): the handler above sets it
    // Rethrowing here is what lets EXPECT_THROW see errors raised inside the coroutine.
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }

  // Reads the first content part alone; a part without text gives an empty string.
  static std::string text_of(const json& result) { return result["content"][0].value("text", ""); }

  // The order of the members matters: the manager is built from the streamer and the executor of
  // io_, so it comes last and is destroyed first.
  asio::io_context io_;
  providers::HttpStreamer streamer_;
  mcp::Manager manager_{streamer_, io_.get_executor()};
};

TEST_F(McpTools, ToolsOfConnectedServersAreCalledAndAnEndedServerIsReported) {
  // The password is put into this process's environment before connecting, because a child gets
  // its environment when it starts. The calls below check that the configured greeting reaches the
  // server and the password does not.
  FakeMcpHttpServer remote;
  ::setenv("VELMORA_SERVER_PASSWORD", "sidecar-secret", 1);
  json config = {{"mcp",
                  {{"local", stdio_server({}, {{"MCP_GREETING", "hallo"}})},
                   {"remote", {{"type", "http"}, {"url", remote.streamable_url()}}}}}};
  await(manager_.connect(config, "local"));
  await(manager_.connect(config, "remote"));
  auto tools = manager_.tools();
  // Four tools of "local" and one of "remote", grouped by server, so index 4 is the remote one.
  ASSERT_EQ(tools.size(), 5u);
  EXPECT_EQ(tools[0].server, "local");
  EXPECT_EQ(tools[0].name, "echo");
  EXPECT_EQ(tools[0].input_schema["required"], json::array({"text"}));
  EXPECT_EQ(tools[4].server, "remote");

  auto call = [&](const std::string& server, const std::string& tool, const json& args) {
    return text_of(await(manager_.call_tool(server, tool, args, std::chrono::seconds(20))));
  };
  EXPECT_EQ(call("local", "echo", {{"text", "grüß dich"}}), "grüß dich");
  EXPECT_EQ(call("local", "env", {{"name", "MCP_GREETING"}}), "hallo");
  EXPECT_EQ(call("local", "env", {{"name", "VELMORA_SERVER_PASSWORD"}}), "(unset)");
  EXPECT_EQ(call("local", "pinged", json::object()), "yes") << "the server's ping was answered";
  EXPECT_EQ(call("remote", "shout", {{"text", "leise"}}), "LEISE");
  // A tool error throws but leaves the connection up; the next call still reaches the server.
  EXPECT_THROW(call("local", "nonexistent", json::object()), mcp::Error);
  ::unsetenv("VELMORA_SERVER_PASSWORD");

  // The server exits instead of answering, so the waiting call has to end with an error and not
  // sit out its 20 seconds.
  EXPECT_THROW(call("local", "exit", json::object()), mcp::Error);
  auto status = await(manager_.list(config))["local"];
  EXPECT_EQ(status["status"], "failed");
  EXPECT_NE(status["error"].get<std::string>().find("exit code 3"), std::string::npos) << status;
  // Its last words, not its banner from the start.
  std::string reason = status["error"];
  EXPECT_NE(reason.find("asked to exit\nfake MCP server: goodbye"), std::string::npos) << reason;
  EXPECT_EQ(reason.substr(reason.size() - 7), "goodbye") << reason;
  // The four tools of the ended server are gone and the remote one is left.
  EXPECT_EQ(manager_.tools().size(), 1u);
  // A call does not bring an ended server back; that takes an explicit connect, as below.
  EXPECT_THROW(call("local", "echo", {{"text", "x"}}), mcp::Error);

  EXPECT_EQ(await(manager_.connect(config, "local"))["status"], "connected") << "it comes back";
}

TEST_F(McpTools, AnAbortedCallIsCancelledAtTheServer) {
  using namespace asio::experimental::awaitable_operators;
  json config = {{"mcp", {{"local", stdio_server()}}}};
  await(manager_.connect(config, "local"));
  // As the engine aborts a tool: the call loses a race, which cancels it.
  auto abort_call = [this]() -> asio::awaitable<bool> {
    // The call has five minutes and the timer 100 ms, so the timer should win. Index 1 of the
    // outcome is the timer, the second operand of ||.
    asio::steady_timer stop(io_, std::chrono::milliseconds(100));
    auto outcome =
        co_await (manager_.call_tool("local", "wait", json::object(), std::chrono::minutes(5)) ||
                  stop.async_wait(asio::use_awaitable));
    co_return outcome.index() == 1;
  };
  ASSERT_TRUE(await(abort_call()));
  // The server answers with a JSON list as text, and one entry means that the single aborted call
  // was cancelled once. That it answers at all shows that the connection survived the abort.
  auto cancelled = json::parse(text_of(
      await(manager_.call_tool("local", "cancelled", json::object(), std::chrono::seconds(20)))));
  EXPECT_EQ(cancelled.size(), 1u) << cancelled;
}

TEST_F(McpTools, AStreamableServerThatRestartedGetsANewSessionAndOneGoneIsFailed) {
  // Held by pointer so that the server can be destroyed in the middle of the test.
  auto remote = std::make_unique<FakeMcpHttpServer>();
  json config = {{"mcp", {{"remote", {{"type", "http"}, {"url", remote->streamable_url()}}}}}};
  await(manager_.connect(config, "remote"));
  auto shout = [&](const std::string& text) {
    return text_of(
        await(manager_.call_tool("remote", "shout", {{"text", text}}, std::chrono::seconds(20))));
  };
  // The next call carries a session the server no longer knows. The caller must still get its
  // result, so the new handshake and the repeated call happen inside call_tool.
  remote->forget_sessions();
  EXPECT_EQ(shout("wieder da"), "WIEDER DA");
  auto methods = remote->methods();
  // One handshake from connect and one from the renewal; a third would mean that the session was
  // renewed more than needed.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "initialize"), 2);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "notifications/initialized"), 2);

  // The configuration keeps its own copy of the URL, so the call below goes to an address where
  // the server has stopped.
  remote.reset();
  EXPECT_THROW(shout("niemand"), mcp::Error);
  auto status = await(manager_.list(config))["remote"];
  EXPECT_EQ(status["status"], "failed") << status;
  EXPECT_NE(status.value("error", "").find("cannot reach"), std::string::npos) << status;
  EXPECT_TRUE(manager_.tools().empty());
}

}  // namespace
}  // namespace sidecar::testing
