// Terminals on the real sidecar: a login shell on a pseudo-terminal behind a WebSocket, the
// checks before the upgrade, the ways a terminal ends, and the one-shot command of the fallback.
#include <signal.h>

#include <fstream>
#include <regex>

#include "http/guard.hpp"
#include "support/sidecar_test.hpp"
#include "support/ws_client.hpp"

namespace sidecar::testing {
namespace {

using namespace std::chrono_literals;

// A zombie waiting for its parent counts as gone.
bool alive(pid_t pid) {
  // Fields are split at whitespace, so this suits programs whose name has no space, as in "42
  // (sleep) S", where the third field is the state letter.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  // When the process has no /proc entry the file does not open, the extraction fails, and the
  // whole condition is false.
  return stat >> pid_field >> name >> state && state != "Z";
}

// Polls every 10 ms, because a process ends some time after the request that caused it. The
// process is looked at before the clock, so one that is already gone gives true even with a limit
// of zero.
bool gone_within(pid_t pid, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Terminal : public SidecarTest {
 protected:
  // The user's own shell start-up files, which may take their time, stay out of the tests.
  void SetUp() override {
    SidecarProcess::Options options;
    options.env["HOME"] = home_.path().string();
    start(std::move(options));
  }

  // Takes the password from the running sidecar, so it can be called only after start. The form is
  // user:password in Base64, as in HTTP basic authentication, but connect sends it in the query.
  std::string token() const { return http::base64_encode("velmora:" + sidecar_->password()); }

  // A status other than 200 is recorded as a failure without stopping the test, and an answer with
  // no id gives an empty string.
  std::string create(const json& body = {{"title", "Velmora Terminal"}}) {
    auto response = api().post("/pty", body);
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body_json().value("id", "");
  }

  // Does not check that the upgrade worked: callers read open, status or body, so the same helper
  // serves accepted and refused clients. An empty token leaves the auth_token parameter out
  // altogether instead of sending it empty.
  std::unique_ptr<WebSocketClient> connect(const std::string& id, const std::string& auth_token,
                                           const std::string& origin = "velmora-app://localhost",
                                           const std::string& host_header = "") {
    WebSocketClient::Options options;
    options.port = sidecar_->port();
    options.target = "/pty/" + id + "/connect";
    if (!auth_token.empty()) options.target += "?auth_token=" + auth_token;
    options.origin = origin;
    options.host_header = host_header;
    return std::make_unique<WebSocketClient>(options);
  }

  TempFolder home_;

  // The process id of the shell behind `terminal`, and of anything it was told to start.
  static pid_t ask_pid(WebSocketClient& terminal, const std::string& expression) {
    // Received text accumulates, so each question gets its own tag; otherwise the answer to an
    // earlier question would match again.
    static int asked = 0;
    std::string tag = "PID" + std::to_string(++asked);
    terminal.send("echo " + tag + "=" + expression + ":END\r");
    // The terminal also echoes the typed line, for example "echo PID1=$$:END". Demanding digits
    // between the tag and END skips that echo and matches only what the shell printed, such as
    // "PID1=4711:END".
    std::regex pattern(tag + "=(\\d+):END");
    std::smatch match;
    EXPECT_TRUE(terminal.wait_for([&](const std::string& all) {
      return std::regex_search(all, match, pattern);
    })) << terminal.received();
    // The search is repeated on a local copy, because a match result points into the string it was
    // made from and the one handed to the lambda may no longer exist. Without an answer the result
    // is -1.
    std::string all = terminal.received();
    return std::regex_search(all, match, pattern) ? std::stoi(match[1]) : -1;
  }
};

TEST_F(Terminal, EchoesTypedCommandsThroughTheWebSocket) {
  auto id = create();
  ASSERT_FALSE(id.empty());
  auto terminal = connect(id, token());
  ASSERT_TRUE(terminal->open()) << terminal->status() << " " << terminal->body();
  // The echo of the typed line still holds "$((6*7))", so "hello-42" can come only from a shell
  // that evaluated it.
  terminal->send("echo \"hello-$((6*7))\" $TERM\r");
  EXPECT_TRUE(terminal->wait_for_text("hello-42 xterm-256color")) << terminal->received();
  // Bytes that are no UTF-8 arrive as replacement characters, in valid text frames.
  terminal->send("printf 'a\\377b\\342\\234\\223\\n'\r");
  // Octal 377 is the byte FF, which UTF-8 never uses, so it becomes EF BF BD, while 342 234 223 is
  // the valid character E2 9C 93 and passes unchanged. The literal is split before "b" because b
  // is a hex digit and would be read as part of the escape.
  EXPECT_TRUE(
      terminal->wait_for_text("a\xEF\xBF\xBD"
                              "b\xE2\x9C\x93"))
      << terminal->received();
  EXPECT_EQ(terminal->binary_frames(), 0);
}

TEST_F(Terminal, StartsInTheGivenFolderWithoutTheSidecarsSecrets) {
  TempFolder folder;
  auto id = create({{"title", "Velmora Terminal"}, {"cwd", folder.path().string()}});
  auto terminal = connect(id, token());
  ASSERT_TRUE(terminal->open());
  // The "-none" default applies only to an unset variable. One that was set but empty would print
  // "pw::" and fail, so the variable must be absent from the shell's environment.
  terminal->send("echo \"at:$(pwd):\" \"pw:${VELMORA_SERVER_PASSWORD-none}:\"\r");
  // The path is resolved first, since the temporary folder may lie behind a symbolic link that pwd
  // shows resolved.
  auto expected = "at:" + std::filesystem::canonical(folder.path()).string() + ": pw:none:";
  EXPECT_TRUE(terminal->wait_for_text(expected)) << terminal->received();

  // A folder that does not exist is refused when the terminal is created; there is no fallback to
  // another folder.
  auto missing = api().post("/pty", {{"cwd", "/velmora/no/such/folder"}});
  EXPECT_EQ(missing.status, 400);
}

TEST_F(Terminal, RefusesBeforeTheUpgrade) {
  auto id = create();
  struct Case {
    const char* what;
    std::string token;
    std::string origin;
    std::string host;
    std::string id;
    int status;
  };
  // Well formed but with the wrong password, which separates this case from the one that does not
  // decode at all.
  std::string wrong = http::base64_encode("velmora:not-the-password");
  std::string port = std::to_string(sidecar_->port());
  // Missing or bad credentials give 401, a foreign origin or host 403. The 404 row carries a valid
  // token and origin, so only the id can be at fault.
  for (const auto& c : {
           Case{"no token", "", "velmora-app://localhost", "", id, 401},
           Case{"wrong token", wrong, "velmora-app://localhost", "", id, 401},
           Case{"token that is no Base64", "%%%", "velmora-app://localhost", "", id, 401},
           Case{"foreign origin", token(), "https://evil.example", "", id, 403},
           Case{"foreign host", token(), "", "evil.example:" + port, id, 403},
           Case{"unknown terminal", token(), "velmora-app://localhost", "", "pty_nothing", 404},
       }) {
    auto refused = connect(c.id, c.token, c.origin, c.host);
    EXPECT_FALSE(refused->open()) << c.what;
    EXPECT_EQ(refused->status(), c.status) << c.what << ": " << refused->body();
    // Parsing with exceptions off turns a body that is not JSON into a discarded value, for which
    // contains is false. Such a body then fails this check instead of throwing out of the loop.
    EXPECT_TRUE(json::parse(refused->body(), nullptr, false).contains("error")) << refused->body();
  }
  // Both the token and the origin are wrong here, and the answer names the origin, so the origin
  // is checked before the token.
  EXPECT_EQ(connect(id, "", "https://evil.example")->body(), R"({"error":"Origin not allowed"})");
  // None of that used the terminal up: its one client still gets in, a second one does not.
  auto terminal = connect(id, token(), "http://127.0.0.1:1422");
  ASSERT_TRUE(terminal->open());
  auto second = connect(id, token());
  // The first client is still connected, so a second valid one gets 409; the echo below shows that
  // the refusal did not disturb the first.
  EXPECT_EQ(second->status(), 409);
  terminal->send("echo still-here\r");
  EXPECT_TRUE(terminal->wait_for_text("still-here"));
}

TEST_F(Terminal, ClosingTheSocketEndsTheShellAndItsJobs) {
  auto id = create();
  auto terminal = connect(id, token());
  ASSERT_TRUE(terminal->open());
  pid_t shell = ask_pid(*terminal, "$$");
  terminal->send("sleep 300 &\r");
  // "$!" is the last background job of the shell, so it can be asked only after the sleep was
  // sent, and on the same terminal.
  pid_t job = ask_pid(*terminal, "$!");
  ASSERT_GT(shell, 0);
  ASSERT_GT(job, 0);
  // Shows the job running beforehand; without this, a job that never started would pass as one
  // that was ended.
  ASSERT_TRUE(alive(job));
  terminal->close();
  EXPECT_TRUE(gone_within(shell));
  EXPECT_TRUE(gone_within(job));
  // Asked after both processes are gone, so the sidecar has had time to react to the close.
  EXPECT_EQ(api().del("/pty/" + id).status, 404) << "the terminal is gone with its client";
  EXPECT_EQ(connect(id, token())->status(), 404);
}

TEST_F(Terminal, TheShellsExitClosesTheSocket) {
  auto terminal = connect(create(), token());
  ASSERT_TRUE(terminal->open());
  terminal->send("exit\r");
  // The reverse direction of closing the socket: the client does nothing after "exit" and must
  // still see the connection end.
  EXPECT_TRUE(terminal->wait_closed());
}

TEST_F(Terminal, DeletingOrStoppingTheSidecarEndsTheShell) {
  auto id = create();
  auto terminal = connect(id, token());
  ASSERT_TRUE(terminal->open());
  pid_t deleted = ask_pid(*terminal, "$$");
  // The client is still connected, so the terminal exists and the deletion answers 200. Both ends
  // must then follow: the shell's process and the socket.
  EXPECT_EQ(api().del("/pty/" + id).status, 200);
  EXPECT_TRUE(gone_within(deleted));
  EXPECT_TRUE(terminal->wait_closed());

  // The first terminal is already deleted, so stopping the sidecar needs another one with a live
  // shell.
  auto other = connect(create(), token());
  ASSERT_TRUE(other->open());
  pid_t stopped = ask_pid(*other, "$$");
  // A connected terminal must not hold up the stop or change its exit code of 0.
  EXPECT_EQ(sidecar_->stop(), 0);
  EXPECT_TRUE(gone_within(stopped));
}

TEST_F(Terminal, ResizeReachesTheShell) {
  auto id = create();
  auto terminal = connect(id, token());
  ASSERT_TRUE(terminal->open());
  EXPECT_EQ(api()
                .request("PUT", "/pty/" + id, json{{"size", {{"cols", 101}, {"rows", 33}}}}.dump())
                .status,
            200);
  // stty prints rows before columns, so cols 101 and rows 33 read back as "33 101". Asking the
  // shell proves that the size reached the pseudo-terminal and was not merely accepted.
  terminal->send("echo \"size:$(stty size):\"\r");
  EXPECT_TRUE(terminal->wait_for_text("size:33 101:")) << terminal->received();
  // Refused are a zero dimension, a size that is a string, and dimensions given outside "size".
  for (const json& bad : {json{{"size", {{"cols", 0}, {"rows", 10}}}}, json{{"size", "80x24"}},
                          json{{"cols", 80}, {"rows", 24}}}) {
    EXPECT_EQ(api().request("PUT", "/pty/" + id, bad.dump()).status, 400) << bad;
  }
  EXPECT_EQ(
      api()
          .request("PUT", "/pty/pty_nothing", json{{"size", {{"cols", 80}, {"rows", 24}}}}.dump())
          .status,
      404);
}

class VerboseTerminal : public Terminal {
 protected:
  // Replaces the base class's SetUp without calling it, as that would start a sidecar with other
  // options; the HOME setting is therefore repeated.
  void SetUp() override {
    SidecarProcess::Options options;
    options.env["HOME"] = home_.path().string();
    options.password = "pty-password-that-must-stay-secret";
    options.log_level = "DEBUG";
    start(std::move(options));
  }
};

TEST_F(VerboseTerminal, NoUrlWithTheTokenIsLogged) {
  auto terminal = connect(create(), token());
  ASSERT_TRUE(terminal->open());
  terminal->send("echo done\r");
  EXPECT_TRUE(terminal->wait_for_text("done"));
  terminal->close();
  // A refused connection could be logged too, so a guessed token is sent and searched for below
  // like the real one.
  connect("pty_nothing", http::base64_encode("velmora:guessed-password"));
  // Stopping first lets the log be read whole, including lines written during shutdown.
  EXPECT_EQ(sidecar_->stop(), 0);
  std::string log = sidecar_->all_stderr();
  // Guards the searches below: in an empty log nothing would be found and they would all pass.
  EXPECT_NE(log.find("WebSocket"), std::string::npos) << "DEBUG lines are written";
  // Looks for the encoded token, the plain password and the parameter's name, so even a URL with
  // its value masked would fail.
  for (const std::string& secret :
       {token(), std::string("pty-password-that-must-stay-secret"), std::string("auth_token"),
        http::base64_encode("velmora:guessed-password")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

class ShellExec : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarProcess::Options options;
    // Short enough to let a test run into the limit; it is the "1.5 s" expected in the time limit
    // message.
    options.env["VELMORA_EXEC_TIMEOUT_MS"] = "1500";
    options.env["HOME"] = home_.path().string();
    start(std::move(options));
  }
  // Demands 200 whatever the program did: its failure shows in exit_code, not in the HTTP status.
  json exec(const json& body) {
    auto response = api().post("/shell/exec", body);
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body_json();
  }
  TempFolder home_;
};

TEST_F(ShellExec, RunsByArgumentListWithTheHomeFolderExpanded) {
  std::filesystem::create_directory(home_.path() / "src");
  auto home = std::filesystem::canonical(home_.path()).string();
  // After the script, "sh" becomes $0 and the rest become "$@", which printf writes with a bar
  // after each. "~" and "~/x" arrive expanded, "a b" stays one argument, and "$(id)" stays literal
  // because no shell reads the list.
  auto result =
      exec({{"cmd", "sh"},
            {"args", {"-c", "pwd; printf '%s|' \"$@\"", "sh", "~", "~/x", "a b", "$(id)"}},
            {"cwd", "~/src"}});
  EXPECT_EQ(result["stdout"], home + "/src\n" + home + "|" + home + "/x|a b|$(id)|");
  EXPECT_EQ(result["stderr"], "");
  EXPECT_EQ(result["exit_code"], 0);

  auto failed = exec({{"cmd", "sh"}, {"args", {"-c", "echo oops >&2; exit 3"}}, {"cwd", "~"}});
  EXPECT_EQ(failed["stderr"], "oops\n");
  EXPECT_EQ(failed["exit_code"], 3);
  // Standard input is the null device, so cat ends at once.
  EXPECT_EQ(exec({{"cmd", "cat"}, {"args", json::array()}, {"cwd", "~"}})["exit_code"], 0);
}

TEST_F(ShellExec, AMissingProgramAnswers127) {
  auto result = exec({{"cmd", "velmora-no-such-program"}, {"args", json::array()}, {"cwd", "~"}});
  // 127 is what a shell reports for an unknown command, so callers can treat both alike.
  EXPECT_EQ(result["exit_code"], 127);
  EXPECT_EQ(result["stderr"], "velmora-no-such-program: command not found\n");
}

TEST_F(ShellExec, YesEndsAtTheTimeLimitWithCappedOutput) {
  // yes writes without end, so this one run meets both limits: the output is cut, and the program
  // still has to be stopped by time.
  auto result = exec({{"cmd", "yes"}, {"args", json::array()}, {"cwd", "~"}});
  EXPECT_EQ(result["exit_code"], 124);
  std::string out = result["stdout"];
  // 1u << 20 is 1,048,576 bytes; the further 100 leave room for the line that says the output was
  // cut.
  EXPECT_LT(out.size(), (1u << 20) + 100);
  EXPECT_EQ(out.substr(0, 4), "y\ny\n");
  EXPECT_NE(out.find("[output cut at 1 MiB]\n"), std::string::npos);
  EXPECT_EQ(result["stderr"], "[stopped after the time limit of 1.5 s]\n");
}

TEST_F(ShellExec, RefusesMalformedRequests) {
  // In turn: no command, an empty one, arguments as a string, an argument that is a number, and a
  // command that is a number.
  for (const json& bad :
       {json{{"args", json::array()}}, json{{"cmd", ""}}, json{{"cmd", "ls"}, {"args", "-la"}},
        json{{"cmd", "ls"}, {"args", {1}}}, json{{"cmd", 5}}}) {
    EXPECT_EQ(api().post("/shell/exec", bad).status, 400) << bad;
  }
}

}  // namespace
}  // namespace sidecar::testing
