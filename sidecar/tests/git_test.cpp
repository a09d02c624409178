// The git routes on real repositories in temporary folders.
#include <fstream>
#include <thread>

#include "support/file_helpers.hpp"
#include "support/git_helpers.hpp"
#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a sidecar of its own and a repository with two tracked files in one commit. The
// helpers go through the HTTP routes, while `git` calls prepare or check the repository behind the
// sidecar's back.
class Git : public SidecarTest {
 protected:
  virtual SidecarProcess::Options sidecar_options() { return {}; }

  void SetUp() override {
    // The options are asked for through a virtual call, so that a derived fixture can change the
    // environment before the process starts.
    start(sidecar_options());
    repo = fs::canonical(work.path()) / "repo";
    make_repository(repo);
    fs::create_directories(repo / "src");
    put(repo / "a.txt", "one\ntwo\n");
    put(repo / "src" / "keep.ts", "export {};\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "First"});
  }

  // Only `path` is encoded here; `more` is appended as it is, so a caller must encode what it puts
  // there.
  Response get(const std::string& route, const std::string& path, const std::string& more = {}) {
    return api().get(route + "?path=" + encoded(path) + more);
  }
  Response post(const std::string& route, const json& body, const std::string& header) {
    Headers headers;
    // An empty `header` sends no header at all, which is how the tests leave out the repository.
    if (!header.empty()) headers.push_back("x-velmora-directory: " + header);
    return api().post(route, body, headers);
  }
  json status() {
    auto response = get("/git/status", repo.string());
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body_json();
  }
  std::size_t commits() { return get("/git/log", repo.string()).body_json().size(); }

  TempFolder work;
  fs::path repo;
};

TEST_F(Git, StatusStageCommitLogAndDiffOnARealRepository) {
  // One file for each state: a.txt is tracked and edited, staged.txt is added to the index, and
  // the file under src is unknown to git. The space in its name would show up any quoting left in
  // the paths.
  put(repo / "a.txt", "one\nchanged\n");
  put(repo / "staged.txt", "new\n");
  git(repo, {"add", "staged.txt"});
  put(repo / "src" / "new file.ts", "x\n");

  EXPECT_EQ(status(), json({{"branch", "main"},
                            {"staged", {"staged.txt"}},
                            {"unstaged", {"a.txt"}},
                            {"untracked", {"src/new file.ts"}},
                            {"conflicted", json::array()}}));
  // A folder inside the work tree names the same repository, with paths from its top.
  EXPECT_EQ(get("/git/status", (repo / "src").string()).body_json(), status());
  EXPECT_EQ(api().get("/vcs", {"x-velmora-directory: " + repo.string()}).body_json(), status());

  auto diff = get("/git/diff", repo.string()).body_json();
  EXPECT_EQ(diff["truncated"], false);
  std::string text = diff["diff"];
  // The diff holds both the unstaged edit and the staged new file, so it compares the files with
  // HEAD and not with the index.
  EXPECT_NE(text.find("-two\n+changed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("+++ b/staged.txt"), std::string::npos) << text;
  std::string one = get("/git/diff", repo.string(), "&file=a.txt").body_json()["diff"];
  EXPECT_NE(one.find("a/a.txt"), std::string::npos);
  EXPECT_EQ(one.find("staged.txt"), std::string::npos) << one;

  auto changes = api().get("/vcs/diff?mode=git", {"x-velmora-directory: " + repo.string()});
  ASSERT_EQ(changes.status, 200) << changes.body;
  json list = changes.body_json();
  // Untracked files come after the tracked ones here, not in one sorted list: "src/new file.ts" is
  // last although it sorts before "staged.txt". Its entry must have no patch, since the whole
  // object is compared.
  ASSERT_EQ(list.size(), 3u) << list;
  EXPECT_EQ(list[0]["file"], "a.txt");
  EXPECT_EQ(list[0]["status"], "modified");
  EXPECT_NE(list[0]["patch"].get<std::string>().find("+changed"), std::string::npos);
  EXPECT_EQ(list[2], json({{"file", "src/new file.ts"}, {"status", "added"}}));

  // The first form carries the repository in the header, the second in the body as well.
  auto staged = post("/git/stage", {{"files", {"a.txt"}}}, repo.string());
  ASSERT_EQ(staged.status, 200) << staged.body;
  // This path is absolute, yet the status below lists it relative to the top of the repository.
  staged =
      post("/git/stage",
           {{"paths", {(repo / "src" / "new file.ts").string()}}, {"directory", repo.string()}},
           repo.string());
  ASSERT_EQ(staged.status, 200) << staged.body;
  EXPECT_EQ(status(), json({{"branch", "main"},
                            {"staged", {"a.txt", "src/new file.ts", "staged.txt"}},
                            {"unstaged", json::array()},
                            {"untracked", json::array()},
                            {"conflicted", json::array()}}));

  auto committed =
      post("/git/commit", {{"message", "Second change\n\nWith a body"}}, repo.string());
  ASSERT_EQ(committed.status, 200) << committed.body;
  auto log = get("/git/log", repo.string(), "&limit=5").body_json();
  // The newest commit comes first, and of its message only the subject is given, not the body.
  ASSERT_EQ(log.size(), 2u) << log;
  EXPECT_EQ(log[0]["hash"], committed.body_json()["hash"]);
  EXPECT_EQ(log[0]["hash"].get<std::string>().size(), 40u);
  EXPECT_EQ(log[0]["message"], "Second change");
  EXPECT_EQ(log[0]["author"], "Ana Test");
  EXPECT_EQ(log[0]["date"].get<std::string>().substr(0, 2), "20");
  EXPECT_EQ(log[1]["message"], "First");
  EXPECT_EQ(get("/git/log", repo.string(), "&limit=1").body_json().size(), 1u);
  EXPECT_EQ(status()["staged"], json::array());
}

// The paths reach git on its standard input: one longer than the system lets an argument be
// is git's to judge, and the files beside it are still named to git.
TEST_F(Git, APathLongerThanAnyArgumentIsRefusedWithGitsReason) {
  put(repo / "a.txt", "one\nchanged\n");
  // Linux takes at most 131,072 bytes in one argument, so 200,000 could not even start git if
  // passed that way.
  std::string huge(200'000, 'n');
  auto staged = post("/git/stage", {{"files", {"a.txt", huge}}}, repo.string());
  // The answer quotes the huge name, so failure messages show only its first 300 bytes.
  EXPECT_EQ(staged.status, 400) << staged.body.substr(0, 300);
  EXPECT_NE(staged.body.find("\"error\":\"fatal: pathspec 'nnn"), std::string::npos)
      << staged.body.substr(0, 300);
  // Neither odd name exists yet. Read as the dry-run option and as a glob pattern they would be
  // accepted, so the refusal shows that they are taken as file names.
  staged = post("/git/stage", {{"files", {"a.txt", "-n", ":(glob)*"}}}, repo.string());
  EXPECT_EQ(staged.status, 400) << "names are literal: " << staged.body.substr(0, 300);
  put(repo / "-n", "dash\n");
  put(repo / ":(glob)*", "colon\n");
  staged = post("/git/stage", {{"files", {"a.txt", "-n", ":(glob)*"}}}, repo.string());
  ASSERT_EQ(staged.status, 200) << staged.body;
  // Byte order: "-" comes before ":", and ":" before "a".
  EXPECT_EQ(status()["staged"], json({"-n", ":(glob)*", "a.txt"}));
}

TEST_F(Git, ChangesNeedTheirRepositoryAndPathsInsideIt) {
  // A real repository, so that the case where body and header disagree can't be refused merely for
  // naming a bad folder.
  fs::path other = fs::canonical(work.path()) / "other";
  make_repository(other);
  // Edited but never staged: the "nothing staged" case needs a change that only the work tree has,
  // and it also relies on the stage cases before it being refused.
  put(repo / "a.txt", "edited\n");
  put(work.path() / "outside.txt", "x\n");

  struct Case {
    std::string name;
    std::string route;
    json body;
    std::string header;
    long status;
  };
  // Each entry is wrong in one way, and only the missing folder gives 404. The name with NUL is
  // built with its length, 7, because a plain literal would end at the NUL and name the valid
  // a.txt.
  std::vector<Case> cases = {
      {"stage without a repository", "/git/stage", {{"files", {"a.txt"}}}, "", 400},
      {"stage with an empty directory",
       "/git/stage",
       {{"paths", {"a.txt"}}, {"directory", ""}},
       "",
       400},
      {"commit without a repository", "/git/commit", {{"message", "m"}}, "", 400},
      {"commit with an empty directory",
       "/git/commit",
       {{"message", "m"}, {"directory", ""}},
       "",
       400},
      {"push without a repository", "/git/push", json::object(), "", 400},
      {"body and header disagree",
       "/git/stage",
       {{"paths", {"a.txt"}}, {"directory", other.string()}},
       repo.string(),
       400},
      {"a path up and out", "/git/stage", {{"files", {"../outside.txt"}}}, repo.string(), 400},
      {"a path up inside", "/git/stage", {{"files", {"src/../a.txt"}}}, repo.string(), 400},
      {"an absolute path elsewhere",
       "/git/stage",
       {{"files", {(work.path() / "outside.txt").string()}}},
       repo.string(),
       400},
      {"a path with NUL",
       "/git/stage",
       {{"files", {std::string("a.txt\0x", 7)}}},
       repo.string(),
       400},
      {"no files", "/git/stage", {{"files", json::array()}}, repo.string(), 400},
      {"a relative repository", "/git/stage", {{"files", {"a.txt"}}}, "repo", 400},
      {"not a repository", "/git/stage", {{"files", {"outside.txt"}}}, work.path().string(), 400},
      {"a missing folder", "/git/commit", {{"message", "m"}}, (work.path() / "gone").string(), 404},
      {"an empty message", "/git/commit", {{"message", " \n "}}, repo.string(), 400},
      {"nothing staged", "/git/commit", {{"message", "m"}}, repo.string(), 400},
      {"a push without a remote", "/git/push", json::object(), repo.string(), 400},
  };
  for (const auto& c : cases) {
    auto response = post(c.route, c.body, c.header);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    EXPECT_TRUE(response.body_json().contains("error")) << c.name;
  }
  // A refusal must also change nothing, in either repository, so the state is checked after all
  // the cases have run.
  EXPECT_EQ(status()["staged"], json::array());
  EXPECT_EQ(commits(), 1u);
  EXPECT_EQ(get("/git/status", other.string()).body_json()["staged"], json::array());

  // The reading routes name their repository too.
  EXPECT_EQ(api().get("/git/status").status, 400);
  EXPECT_EQ(api().get("/vcs").status, 400);
  EXPECT_EQ(api().get("/vcs/diff?mode=git").status, 400);
  EXPECT_EQ(get("/git/status", work.path().string()).status, 400);
  EXPECT_EQ(get("/git/log", repo.string(), "&limit=x").status, 400);
  // The slash is written as %2F because the helper doesn't encode this part.
  EXPECT_EQ(get("/git/diff", repo.string(), "&file=..%2Foutside.txt").status, 400);
}

TEST_F(Git, TheMessageGoesToGitAsTextAndPushReachesItsRemote) {
  fs::path remote = fs::canonical(work.path()) / "remote.git";
  git(work.path(), {"init", "-q", "--bare", remote.string()});
  git(repo, {"remote", "add", "origin", remote.string()});
  // Sets the upstream of main, so the push through the route below has a destination.
  git(repo, {"push", "-q", "-u", "origin", "main"});

  put(repo / "a.txt", "edited\n");
  ASSERT_EQ(post("/git/stage", {{"files", {"a.txt"}}}, repo.string()).status, 200);
  // Each part would leave a trace if it were interpreted: `--amend` as an option would replace the
  // first commit, leaving one instead of two, and a shell would run the substitution and create
  // the file "ran".
  std::string message = "--amend $(touch " + (work.path() / "ran").string() + ") `id`";
  auto committed = post("/git/commit", {{"message", message}}, repo.string());
  ASSERT_EQ(committed.status, 200) << committed.body;
  EXPECT_EQ(get("/git/log", repo.string()).body_json()[0]["message"], message);
  EXPECT_EQ(commits(), 2u) << "the message is no option";
  EXPECT_FALSE(fs::exists(work.path() / "ran"));

  auto pushed = post("/git/push", {{"directory", repo.string()}}, repo.string());
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  // The message is a single line, so the subject read from the remote is the whole of it.
  EXPECT_EQ(git(remote, {"log", "-1", "--format=%s", "main"}), message + "\n");
}

TEST_F(Git, ADiffOverTheCapEndsWithATruncationLine) {
  std::string big;
  // With a five-digit number a line takes 26 bytes, so the file comes to about 1.5 MB, well over
  // the cap of 1000 kB.
  for (int i = 0; i < 60'000; ++i) big += "line " + std::to_string(i) + " of a long file\n";
  put(repo / "big.txt", big);
  git(repo, {"add", "big.txt"});
  auto diff = get("/git/diff", repo.string()).body_json();
  EXPECT_EQ(diff["truncated"], true);
  std::string text = diff["diff"];
  // The 100 bytes above 1,000,000 leave room for the truncation line itself.
  EXPECT_LE(text.size(), 1'000'100u);
  // The search starts at size - 2 to step over the final newline; it finds the one that ends the
  // line before, and the last line starts just after it.
  EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1),
            "… diff truncated: longer than 1000 kB\n");
  std::string before = text.substr(0, text.rfind('\n', text.size() - 2));
  // `rfind` with position 0 can match only at the start, so the last line kept must begin as an
  // added line of the file.
  EXPECT_EQ(before.substr(before.rfind('\n') + 1).rfind("+line ", 0), 0u) << "cut at a whole line";
}

// A git stand-in on the sidecar's PATH records every call and notices two calls on one
// repository running at once; it widens each call so that overlaps would show.
class GitCalls : public Git {
 protected:
  void SetUp() override {
    bin = fs::canonical(tools.path());
    std::string real_git = "/usr/bin/git";
    // mkdir either creates "busy" or fails, in one step, so it serves as a lock: a call that finds
    // the folder there notes an overlap but still runs git, which keeps the answers real. Calls
    // with --show-toplevel are recorded and then passed straight on, so they may overlap freely.
    // The exit status is saved before rmdir, which would replace it.
    executable(bin / "git", "printf '%s\\n' \"$*\" >> '" + (bin / "calls").string() +
                                "'\n"
                                "printf '%s\\n' \"$GIT_TERMINAL_PROMPT\" >> '" +
                                (bin / "prompt").string() +
                                "'\n"
                                "case \"$*\" in *--show-toplevel*) exec " +
                                real_git +
                                " \"$@\";; esac\n"
                                "if ! mkdir '" +
                                (bin / "busy").string() +
                                "' 2>/dev/null; then\n"
                                "  echo overlap >> '" +
                                (bin / "overlaps").string() +
                                "'\n"
                                "  " +
                                real_git +
                                " \"$@\"; exit $?\n"
                                "fi\n"
                                "sleep 0.05\n" +
                                real_git + " \"$@\"\nstatus=$?\nrmdir '" + (bin / "busy").string() +
                                "'\nexit $status\n");
    Git::SetUp();
  }

  SidecarProcess::Options sidecar_options() override {
    SidecarProcess::Options options;
    options.env["PATH"] = bin.string() + ":" + std::getenv("PATH");
    return options;
  }

  TempFolder tools;
  fs::path bin;
};

TEST_F(GitCalls, CallsOnOneRepositoryRunOneAtATime) {
  for (int i = 0; i < 6; ++i) put(repo / ("f" + std::to_string(i)), "x\n");
  std::vector<std::thread> clients;
  clients.reserve(12);
  // Sized before the threads start, so each writes only its own element and needs no lock.
  std::vector<long> statuses(12, 0);
  for (int i = 0; i < 12; ++i) {
    // `i` is copied because the loop goes on changing it; the rest is shared by reference and
    // outlives the threads, which are joined below.
    clients.emplace_back([&, i] {
      HttpClient client(sidecar_->base_url(), "velmora", sidecar_->password());
      // Odd numbers stage and even ones ask for the status: 7 stages f3 while 6 reads. Halving 1,
      // 3, 5, 7, 9 and 11 gives 0 to 5, so each file is staged exactly once.
      Response response =
          i % 2 ? client.post("/git/stage", {{"files", {"f" + std::to_string(i / 2)}}},
                              {"x-velmora-directory: " + repo.string()})
                : client.get("/git/status?path=" + encoded(repo.string()));
      statuses[i] = response.status;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(statuses, std::vector<long>(12, 200));
  EXPECT_FALSE(fs::exists(bin / "overlaps"));
  // All six must be there: no stage may be lost to another that wrote the index.
  EXPECT_EQ(status()["staged"].size(), 6u);

  std::ifstream calls(bin / "calls");
  std::string line;
  int stages = 0;
  while (std::getline(calls, line)) {
    EXPECT_NE(line.find("-C " + repo.string() + " "), std::string::npos) << line;
    if (line.find(" add ") != std::string::npos) {
      ++stages;
      // The files go to git on its standard input.
      EXPECT_NE(line.find(" add --pathspec-from-file=- --pathspec-file-nul"), std::string::npos)
          << line;
    }
  }
  // One add for each stage request, neither merged nor repeated.
  EXPECT_EQ(stages, 6);
  // With GIT_TERMINAL_PROMPT at 0 git fails instead of waiting on a terminal for a user name or
  // password.
  std::ifstream prompts(bin / "prompt");
  while (std::getline(prompts, line)) EXPECT_EQ(line, "0");
}

}  // namespace
}  // namespace sidecar::testing
