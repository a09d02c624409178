// The child-process module on real programs: output, limits, aborts and what the child inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "process/run.hpp"

namespace sidecar::process {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

template <typename T>
T complete(asio::awaitable<T> work) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return result.get();
}

RunOptions shell(const std::string& script, std::chrono::milliseconds timeout = 30s) {
  return RunOptions{{{"sh", "-c", script}, {}, child_environment()}, timeout};
}

// A zombie waiting for the init process counts as gone.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return stat >> pid_field >> name >> state && state != "Z";
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-process-XXXXXX");
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(Process, RunsAProgramByArgumentListInItsFolder) {
  TempDir dir;
  auto options = RunOptions{
      {{"sh", "-c", "pwd; printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "a b", "$(x)", ";"},
       dir.path,
       child_environment()}};
  auto result = complete(run(options));
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, std::filesystem::canonical(dir.path).string() + "\na b|$(x)|;|");
  EXPECT_EQ(result.err, "err\n");
  EXPECT_FALSE(result.timed_out);
}

TEST(Process, AMissingProgramAnswers127) {
  auto result = complete(run(RunOptions{{{"velmora-no-such-program"}, {}, child_environment()}}));
  EXPECT_EQ(result.exit_code, 127);
  EXPECT_TRUE(result.not_found);
  EXPECT_NE(result.spawn_error.find("velmora-no-such-program"), std::string::npos);
}

TEST(Process, AMissingFolderIsASpawnError) {
  auto result =
      complete(run(RunOptions{{{"true"}, "/velmora/no/such/folder", child_environment()}}));
  EXPECT_EQ(result.exit_code, 126);
  EXPECT_FALSE(result.not_found);
  EXPECT_EQ(result.spawn_error, "cannot enter /velmora/no/such/folder: No such file or directory");
}

TEST(Process, StandardInputIsTheNullDeviceUnlessGiven) {
  EXPECT_EQ(complete(run(shell("cat; echo end"))).out, "end\n");
  auto options = shell("cat");
  options.input = "typed text";
  EXPECT_EQ(complete(run(options)).out, "typed text");
}

TEST(Process, TheTimeLimitKillsTheWholeGroup) {
  TempDir dir;
  auto file = dir.path / "pid";
  auto result = complete(run(shell("sleep 30 & echo $! > " + file.string() + "; wait", 300ms)));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_TRUE(gone_within(read_pid(file), 5s));
}

TEST(Process, OutputIsCappedWhileTheProgramRunsOn) {
  auto options = shell("yes", 500ms);
  options.output_limit = 1000;
  auto result = complete(run(options));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.out.size(), 1000u);
  EXPECT_TRUE(result.out_truncated);
  EXPECT_FALSE(result.err_truncated);
}

TEST(Process, WhatTheProgramLeftRunningDoesNotHoldTheResult) {
  TempDir dir;
  auto file = dir.path / "pid";
  auto result = complete(run(shell("sleep 30 & echo $! > " + file.string() + "; echo done")));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "done\n");
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(gone_within(read_pid(file), 5s));
}

TEST(Process, AnAbortKillsTheGroup) {
  TempDir dir;
  auto file = dir.path / "pid";
  auto abort_soon = []() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    co_await timer.async_wait(asio::use_awaitable);
  };
  auto race = [&]() -> asio::awaitable<std::size_t> {
    auto first =
        co_await (run(shell("sleep 30 & echo $! > " + file.string() + "; wait")) || abort_soon());
    co_return first.index();
  };
  EXPECT_EQ(complete(race()), 1u);
  EXPECT_TRUE(gone_within(read_pid(file), 5s));
}

TEST(Process, AProgramHoldsNoneOfTheSidecarsDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec, like Asio's sockets
  auto result = complete(run(shell("ls /proc/self/fd")));
  ::close(fds[0]);
  ::close(fds[1]);
  // Standard input, output and error, and the descriptor `ls` opens for the listing.
  EXPECT_EQ(result.out, "0\n1\n2\n3\n");
}

TEST(Process, TheChildEnvironmentHoldsNoCredentials) {
  ::setenv("VELMORA_SERVER_PASSWORD", "hunter2-secret", 1);
  ::setenv("OPENAI_API_KEY", "sk-secret", 1);
  auto result = complete(run(
      RunOptions{{{"env"}, {}, child_environment({"TERM=xterm-256color", "HOME=/velmora-home"})}}));
  ::unsetenv("VELMORA_SERVER_PASSWORD");
  ::unsetenv("OPENAI_API_KEY");
  EXPECT_EQ(result.out.find("secret"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("TERM=xterm-256color\n"), std::string::npos);
  EXPECT_NE(result.out.find("HOME=/velmora-home\n"), std::string::npos);
  EXPECT_NE(result.out.find("PATH="), std::string::npos);
}

}  // namespace
}  // namespace sidecar::process
