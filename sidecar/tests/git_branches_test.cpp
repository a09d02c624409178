// Git states beyond plain edits, on real repositories: a new branch pushed for the first time,
// a renamed file's diff, and a merge conflict until it is staged.
#include "support/file_helpers.hpp"
#include "support/git_helpers.hpp"
#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;

// Every test starts on main with one commit, "First", and no remote; what a test adds stays in its
// own temporary folder.
class GitBranches : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarTest::SetUp();
    root = fs::canonical(work.path());
    repo = root / "repo";
    make_repository(repo);
    put(repo / "a.txt", "one\ntwo\nthree\nfour\nfive\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "First"});
  }

  fs::path remote(const std::string& name) {
    // Bare, because git by default refuses a push to the branch a work tree has checked out.
    // Adding the remote gives no branch an upstream.
    fs::path bare = root / (name + ".git");
    git(root, {"init", "-q", "--bare", bare.string()});
    git(repo, {"remote", "add", name, bare.string()});
    return bare;
  }
  Response push() {
    return api().post("/git/push", json::object(), {"x-velmora-directory: " + repo.string()});
  }
  json status() { return api().get("/git/status?path=" + encoded(repo.string())).body_json(); }

  TempFolder work;
  fs::path root, repo;
};

TEST_F(GitBranches, ANewBranchIsPushedWithItsUpstreamWhenThereIsOneRemote) {
  fs::path origin = remote("origin");
  git(repo, {"switch", "-q", "-c", "feature"});
  auto pushed = push();
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  // Read in the remote itself, so it shows that the commit arrived and not only that the route
  // answered 200.
  EXPECT_EQ(git(origin, {"log", "-1", "--format=%s", "feature"}), "First\n");
  EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature\n");

  put(repo / "a.txt", "changed\n");
  git(repo, {"commit", "-q", "-am", "Second"});
  ASSERT_EQ(push().status, 200) << "then it pushes to its upstream";
  EXPECT_EQ(git(origin, {"log", "-1", "--format=%s", "feature"}), "Second\n");
}

TEST_F(GitBranches, WithoutASingleRemoteANewBranchIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::vector<std::string> remotes;
    const char* reason;
  };
  // The order matters: both cases share one repository, and the first needs it before any remote
  // is added. Main has no upstream throughout, as a refused push sets none.
  const Case cases[] = {
      {"no remote", {}, "The repository has no remote to push to"},
      {"two remotes", {"origin", "backup"}, "several remotes"},
  };
  for (const auto& c : cases) {
    for (const auto& name : c.remotes) remote(name);
    auto refused = push();
    EXPECT_EQ(refused.status, 400) << c.name << ": " << refused.body;
    EXPECT_NE(refused.body_json().value("error", "").find(c.reason), std::string::npos)
        << c.name << ": " << refused.body;
  }
}

TEST_F(GitBranches, ARenamedFileDiffsAsTheRenameGitPairs) {
  git(repo, {"mv", "a.txt", "b.txt"});
  // 24 of the 28 bytes are those of a.txt, well above the half that git asks for by default to
  // pair a rename.
  put(repo / "b.txt", "one\ntwo\nthree\nfour\nfive\nsix\n");
  git(repo, {"add", "b.txt"});
  // Asked for b.txt alone, plain git would see only the new name and show a new file; the route
  // must give the same rename as for the whole repository.
  for (const std::string query : {"&file=b.txt", ""}) {
    auto diff = api().get("/git/diff?path=" + encoded(repo.string()) + query).body_json()["diff"];
    std::string text = diff.get<std::string>();
    EXPECT_NE(text.find("rename from a.txt\nrename to b.txt\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("new file mode"), std::string::npos) << text;
    EXPECT_NE(text.find("+six\n"), std::string::npos) << text;
  }
}

TEST_F(GitBranches, AConflictedFileIsListedAsSuchUntilItIsStaged) {
  // Both branches rewrite a.txt from the same first commit, so the merge can't combine them.
  git(repo, {"switch", "-q", "-c", "other"});
  put(repo / "a.txt", "theirs\n");
  git(repo, {"commit", "-q", "-am", "Theirs"});
  git(repo, {"switch", "-q", "main"});
  put(repo / "a.txt", "ours\n");
  git(repo, {"commit", "-q", "-am", "Ours"});
  // A merge that stops at a conflict exits with an error, which is the state wanted here.
  git(repo, {"merge", "-q", "other"}, /*may_fail=*/true);

  auto listed = status();
  EXPECT_EQ(listed["conflicted"], json({"a.txt"})) << listed;
  EXPECT_EQ(listed["unstaged"], json::array()) << listed;
  EXPECT_EQ(listed["staged"], json::array()) << listed;
  auto changes = api().get("/vcs/diff?mode=git", {"x-velmora-directory: " + repo.string()});
  EXPECT_EQ(changes.body_json()[0]["status"], "conflicted") << changes.body;

  // The resolution differs from "ours" in HEAD on purpose: the same text would leave nothing to
  // list as staged once the conflict is gone.
  put(repo / "a.txt", "both\n");
  auto staged =
      api().post("/git/stage", {{"files", {"a.txt"}}}, {"x-velmora-directory: " + repo.string()});
  ASSERT_EQ(staged.status, 200) << staged.body;
  listed = status();
  EXPECT_EQ(listed["conflicted"], json::array()) << listed;
  EXPECT_EQ(listed["staged"], json({"a.txt"})) << listed;
}

}  // namespace
}  // namespace sidecar::testing
