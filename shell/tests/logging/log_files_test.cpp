/*
 * Checks the log files on disk: name, permissions, content, removal by age, and what survives when
 * the process aborts or ends early. Most tests run a separate log_probe program through probe(),
 * because logging can be initialised only once per process and some cases end that process. They
 * then compare its exit status, its standard error and the files left in a temporary folder. The
 * file name, the sweep and the FileWriter are exercised directly in the test process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <regex>

#include "logging/file_writer.hpp"
#include "logging/logger.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace velmora::logging {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Moves access and modification time into the past, in whole seconds. It also works on folders,
// and lutimes would change a symbolic link itself rather than its target. A failed ASSERT leaves
// only this helper; the calling test goes on.
void set_age(const fs::path& path, std::chrono::seconds age) {
  auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
  timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

// Picks files by name prefix, so other files in the folder are ignored. The order is whatever the
// directory iterator gives, so callers should not rely on it when there are several.
std::vector<fs::path> log_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("velmora-desktop_")) files.push_back(entry);
  }
  return files;
}

// Runs log_probe on the given folder; extra arguments select special behaviour such as "--twice".
// The two variables that change logging are set to nullopt, meaning unset, so the environment of
// whoever runs the tests can't alter the result. try_emplace keeps a value the caller has already
// supplied.
testing::ProgramResult probe(const fs::path& dir,
                             std::map<std::string, std::optional<std::string>> env = {},
                             std::vector<std::string> extra = {}) {
  env.try_emplace(kFilterVariable, std::nullopt);
  env.try_emplace("NO_COLOR", std::nullopt);
  std::vector<std::string> argv = {VELMORA_FIXTURES_DIR "/log_probe", dir.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return testing::run_program(argv, env);
}

TEST(LogFiles, NameIsLocalStartTime) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  // Lets mktime work out whether daylight saving time applies; a fixed 0 could shift the hour by
  // one in zones where January is summer.
  local.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(log_file_name(when), "velmora-desktop_2026-01-02_03-04-05.log");
}

// The two files lie on either side of the limit, at eight and six days, which holds only while
// kRetention is between them. The old file goes although its name is not that of a log, and the
// folder stays although it is 30 days old.
TEST(LogFiles, SweepRemovesOnlyOldFiles) {
  TempDir dir;
  testing::write_file(dir / "old-notes.txt", "x");
  testing::write_file(dir / "recent.log", "y");
  fs::create_directory(dir / "old-folder");
  set_age(dir / "old-notes.txt", std::chrono::hours(24 * 8));
  set_age(dir / "recent.log", std::chrono::hours(24 * 6));
  set_age(dir / "old-folder", std::chrono::hours(24 * 30));

  sweep_old_files(dir.path(), std::chrono::system_clock::now() - kRetention);

  EXPECT_FALSE(fs::exists(dir / "old-notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "recent.log"));
  EXPECT_TRUE(fs::is_directory(dir / "old-folder"));
}

TEST(LogFiles, InitCreatesFolderAndWritesLines) {
  TempDir base;
  // None of these three levels exists yet, so initialising has to create the parents too.
  fs::path dir = base / "a/b/logs";
  auto result = probe(dir);
  ASSERT_EQ(result.exit_status, 0) << result.err;

  auto files = log_files(dir);
  ASSERT_EQ(files.size(), 1u);
  // The mask leaves just the permission bits: the folder must be exactly 0700 and the file 0600,
  // whatever the umask of the caller.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(
      std::regex_match(files[0].filename().string(),
                       std::regex(R"(velmora-desktop_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));

  std::string text = read_file(files[0]);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
  // regex_match has to cover the whole file, so an extra, missing or reordered line fails the
  // test. Backslashes are escaped twice, for C++ and for the regex: four in the source match one
  // in the file, where the last field reads path="a \"b\"".
  std::regex expected(
      stamp + "  INFO velmora_command_lib: Initializing Velmora Command Center\n" + stamp +
      "  INFO velmora_command_lib::cli: Spawning sidecar port=4096\n" + stamp +
      "  INFO sidecar: velmora_command_lib::cli: sidecar says hello\n" + stamp +
      "  INFO sidecar: velmora_command_lib::cli: Sidecar terminated code=Some\\(1\\) "
      "signal=None\n" +
      stamp + " ERROR velmora_command_lib::server: quoted path=\"a \\\\\"b\\\\\"\"\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  // Standard error carries the same lines, with colour codes.
  EXPECT_NE(result.err.find("\x1b["), std::string::npos);
  EXPECT_NE(result.err.find("Initializing Velmora Command Center"), std::string::npos);
}

TEST(LogFiles, FilterVariableDecidesWhatIsWritten) {
  struct Case {
    std::optional<std::string> filter;
    bool has_debug;
    bool has_info;
  };
  // Unset and unparsable values both fall back to the default, which shows Info but not Debug. The
  // empty value silences everything, yet the log file is still created, since at(0) below would
  // throw without it.
  for (const Case& c :
       {Case{std::nullopt, false, true}, Case{"velmora_command_lib=debug", true, true},
        Case{"no such=level", false, true}, Case{"", false, false}}) {
    TempDir dir;
    auto result = probe(dir.path(), {{kFilterVariable, c.filter}});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::string text = read_file(log_files(dir.path()).at(0));
    EXPECT_EQ(text.find("Showing loading window") != std::string::npos, c.has_debug);
    EXPECT_EQ(text.find("Initializing") != std::string::npos, c.has_info);
    EXPECT_EQ(text.find("a library line"), std::string::npos);
    EXPECT_EQ(text.find("a library warning"), std::string::npos);
    EXPECT_EQ(result.err.find("a library warning"), std::string::npos);
  }
}

TEST(LogFiles, LibraryRecordsPassTheSameFilter) {
  TempDir dir;
  // A library is named in the filter like the program's own targets. Its warning then reaches both
  // the file and standard error, while its lesser line stays out.
  auto result = probe(dir.path(), {{kFilterVariable, "SomeLibrary=warn,velmora_command_lib=info"},
                                   {"NO_COLOR", "1"}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::string text = read_file(log_files(dir.path()).at(0));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Z  WARN SomeLibrary: a library warning 7\n)")))
      << text;
  EXPECT_NE(result.err.find(" WARN SomeLibrary: a library warning 7\n"), std::string::npos);
  EXPECT_EQ(text.find("a library line"), std::string::npos);
}

// A crash inside GTK or WebKit must leave its last words whatever the filter says.
TEST(LogFiles, CriticalAndFatalLibraryRecordsAlwaysPass) {
  // With each of these values the library's ordinary warning is held back, which the last check
  // confirms. The critical and the error must get through all the same.
  const std::vector<std::optional<std::string>> filters{std::nullopt, "", "SomeLibrary=off",
                                                        "velmora_command_lib=info"};
  for (const auto& filter : filters) {
    const std::string shown = filter.value_or("<unset>");
    TempDir dir;
    auto result =
        probe(dir.path(), {{kFilterVariable, filter}, {"NO_COLOR", "1"}}, {"--library-crash"});
    // The probe doesn't exit normally here, so the status is neither 0 nor the 101 of a failed
    // initialisation.
    EXPECT_EQ(result.exit_status, -1) << shown << "\n" << result.err;
    std::string text = read_file(log_files(dir.path()).at(0));
    for (const char* line :
         {"ERROR SomeLibrary: a library critical 8\n", "ERROR SomeLibrary: a library error 9\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << shown << "\n" << text;
      EXPECT_NE(result.err.find(line), std::string::npos) << shown << "\n" << result.err;
    }
    EXPECT_EQ(text.find("a library warning"), std::string::npos) << shown;
  }
}

// What a severe record relies on: the lines are in the file before the process can abort.
TEST(LogFiles, FlushReturnsOnceTheQueuedLinesAreWritten) {
  TempDir dir;
  int fd = ::open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Lines are queued by push and reach the file later, so flush has to wait for them. The file is
  // read while the writer is still alive, so its destructor can't be what completed the output.
  // 10,000 lines of 5 bytes make 50,000, which also shows that none was dropped.
  FileWriter writer(fd, kQueueCapacity);
  for (int i = 0; i < 10'000; ++i) writer.push("line\n");
  writer.flush();
  EXPECT_EQ(read_file(dir / "out.log").size(), 50'000u);
}

TEST(LogFiles, NoColorTurnsColourOffOnStandardError) {
  TempDir dir;
  auto result = probe(dir.path(), {{"NO_COLOR", "1"}});
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  EXPECT_NE(result.err.find("Initializing"), std::string::npos);
  // The file has no colour codes here, and the exact match in the earlier test shows the same
  // without NO_COLOR.
  EXPECT_EQ(read_file(log_files(dir.path()).at(0)).find('\x1b'), std::string::npos);
}

TEST(LogFiles, ExistingFileOfTheSameNameIsTruncated) {
  TempDir dir;
  auto now = std::chrono::system_clock::now();
  // Names for this second and the next, so the probe hits one of them.
  for (int s = 0; s < 3; ++s) {
    testing::write_file(dir / log_file_name(now + std::chrono::seconds(s)), "stale content\n");
  }
  auto result = probe(dir.path());
  ASSERT_EQ(result.exit_status, 0);
  // Counts the files that hold the probe's first line. Just one of the prepared names is reused;
  // the others keep their stale text and are skipped.
  int fresh = 0;
  for (const auto& file : log_files(dir.path())) {
    std::string text = read_file(file);
    if (text.find("Initializing") != std::string::npos) {
      ++fresh;
      EXPECT_EQ(text.find("stale"), std::string::npos);
    }
  }
  EXPECT_EQ(fresh, 1);
}

TEST(LogFiles, SecondInitialisationIsFatal) {
  TempDir dir;
  // The second initialisation in the same process must end it with status 101 instead of replacing
  // the first logger.
  auto result = probe(dir.path(), {}, {"--twice"});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.err.find("logging already initialized\n"), std::string::npos);
}

TEST(LogFiles, UncreatableFolderIsFatal) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating "file/logs" fails even for
  // a privileged user.
  testing::write_file(dir / "file", "x");
  auto result = probe(dir / "file/logs");
  EXPECT_EQ(result.exit_status, 101);
  // rfind with position 0 can match only at the start, so 0 means the message begins with this
  // text; the system's reason follows it.
  EXPECT_EQ(result.err.rfind("failed to create log directory: ", 0), 0u) << result.err;
}

// Threads of the run time may still log while the process ends; that must not crash it.
TEST(LogFiles, EndingWhileOtherThreadsLogIsClean) {
  TempDir dir;
  // The race is narrow: many runs make a regression show.
  for (int run = 0; run < 100; ++run) {
    auto result = probe(dir.path(), {}, {"--exit-while-logging"});
    ASSERT_EQ(result.exit_status, 0) << "run " << run << ": " << result.err;
  }
}

}  // namespace
}  // namespace velmora::logging
