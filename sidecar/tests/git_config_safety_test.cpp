// A repository the user did not make (copied from an archive or a shared drive) must not start
// the programs its configuration names when the git panel only reads it.
#include <algorithm>
#include <functional>

#include "support/file_helpers.hpp"
#include "support/git_helpers.hpp"
#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;

std::string line_of(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A commit on HEAD, with HEAD's tree, that carries a signature in `armour` (the PGP, SSH or
// X.509 form), so that showing it would check the signature.
void sign_head(const fs::path& repo, const std::string& armour) {
  std::string tree = line_of(git(repo, {"rev-parse", "HEAD^{tree}"}));
  std::string parent = line_of(git(repo, {"rev-parse", "HEAD"}));
  fs::path object = repo / ".git" / "signed-commit";
  put(object, "tree " + tree + "\nparent " + parent +
                  "\nauthor Ana Test <ana@example.org> 1700000000 +0000"
                  "\ncommitter Ana Test <ana@example.org> 1700000000 +0000"
                  "\ngpgsig -----BEGIN " +
                  armour + "-----\n c2lnbmVk\n -----END " + armour + "-----\n\nSigned\n");
  std::string hash = line_of(git(repo, {"hash-object", "-t", "commit", "-w", object.string()}));
  git(repo, {"update-ref", "HEAD", hash});
}

// A submodule "sm" of `repo`, committed, cloned from a repository of its own.
fs::path add_submodule(const fs::path& repo) {
  fs::path source = repo.string() + "-source";
  make_repository(source);
  put(source / "s.txt", "sub\n");
  git(source, {"add", "."});
  git(source, {"commit", "-q", "-m", "Sub"});
  git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.string(), "sm"});
  git(repo, {"commit", "-q", "-m", "Submodule"});
  return repo / "sm";
}

void attributes(const fs::path& repo, const std::string& lines) {
  put(repo / ".git" / "info" / "attributes", lines);
}

struct Case {
  std::string name;  // also the name of the marker its program leaves
  // Configures `repo` (or replaces it) to run `program`.
  std::function<void(fs::path& repo, const std::string& program)> arrange;
  std::vector<std::string> plainly;  // a git call that does run it, as configured
  bool answers = true;               // false: the diff needs a fetch, which is refused
};

class GitConfigSafety : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarTest::SetUp();
    root = fs::canonical(work.path());
    fs::create_directories(root / "marks");
    // The repository every case starts from, made once and copied.
    make_repository(root / "first");
    put(root / "first" / "a.txt", "one\n");
    put(root / "first" / "b.txt", "two\n");
    git(root / "first", {"add", "."});
    git(root / "first", {"commit", "-q", "-m", "First"});
  }

  // A repository with one commit, configured by the case, then edited.
  fs::path repository(const Case& c) {
    fs::path repo = root / c.name;
    fs::copy(root / "first", repo, fs::copy_options::recursive);
    std::string program = (root / (c.name + ".sh")).string();
    executable(program, "touch '" + (root / "marks" / c.name).string() + "'\n");
    c.arrange(repo, program);
    edit(repo);
    return repo;
  }

  // `a.txt` changed and `b.txt` replaced unchanged (a new file, whose stat no longer matches
  // the index within the same second), so that git must read both files to know their state
  // and would write the refreshed index back.
  void edit(const fs::path& repo) {
    put(repo / "a.txt", "ONE\n");
    put(repo / "b.new", "two\n");
    fs::rename(repo / "b.new", repo / "b.txt");
  }

  bool ran(const Case& c) { return fs::exists(root / "marks" / c.name); }

  TempFolder work;
  fs::path root;
};

TEST_F(GitConfigSafety, ReadingRoutesRunNoProgramTheRepositoryNames) {
  auto config = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
    return [pairs](fs::path& repo, const std::string& program) {
      for (const auto& [key, value] : pairs) {
        git(repo, {"config", key, value == "@" ? program : value});
      }
    };
  };
  auto with = [](auto first, auto then) {
    return [first, then](fs::path& repo, const std::string& program) {
      first(repo, program);
      then(repo, program);
    };
  };
  auto attribute = [](const std::string& lines) {
    return [lines](fs::path& repo, const std::string&) { attributes(repo, lines); };
  };
  auto signed_as = [](const std::string& armour) {
    return [armour](fs::path& repo, const std::string&) { sign_head(repo, armour); };
  };
  const std::vector<std::string> status = {"status", "--porcelain"};
  const std::vector<std::string> diff = {"diff"};
  const std::vector<std::string> log = {"log", "-1", "--format=%H"};

  // "@" stands for the program that leaves the marker.
  std::vector<Case> cases = {
      {"clean", with(config({{"filter.f.clean", "@"}}), attribute("a.txt filter=f\n")), status},
      {"clean-odd-name",
       with(config({{"filter.x=y.z.clean", "@"}}), attribute("a.txt filter=x=y.z\n")), status},
      {"process",
       with(config({{"filter.p.process", "@"}, {"filter.p.required", "true"}}),
            attribute("a.txt filter=p\n")),
       status},
      {"smudge",
       with(config({{"filter.s.smudge", "@"}}), attribute("a.txt filter=s\n")),
       {"-c", "diff.external=true", "diff", "HEAD"}},
      {"external", config({{"diff.external", "@"}}), diff},
      {"command", with(config({{"diff.d.command", "@"}}), attribute("a.txt diff=d\n")), diff},
      {"textconv", with(config({{"diff.t.textconv", "@"}}), attribute("a.txt diff=t\n")), diff},
      {"gpg",
       with(config({{"gpg.program", "@"}, {"log.showSignature", "true"}}),
            signed_as("PGP SIGNATURE")),
       log},
      {"gpg-ssh",
       with(config({{"gpg.ssh.program", "@"},
                    {"gpg.ssh.allowedSignersFile", "/dev/null"},
                    {"log.showSignature", "true"}}),
            signed_as("SSH SIGNATURE")),
       log},
      {"gpg-x509",
       with(config({{"gpg.x509.program", "@"}, {"log.showSignature", "true"}}),
            signed_as("SIGNED MESSAGE")),
       log},
      {"fsmonitor", config({{"core.fsmonitor", "@"}}), status},
      // Before the first commit the diff compares the index with the files and writes the
      // index back, which starts this hook.
      {"hook",
       [](fs::path& repo, const std::string& program) {
         fs::copy_file(program, repo / ".git" / "hooks" / "post-index-change");
         git(repo, {"update-ref", "-d", "HEAD"});
       },
       status},
      // A dirty submodule is asked for its status, by its own configuration.
      {"submodule-filter",
       [](fs::path& repo, const std::string& program) {
         fs::path sm = add_submodule(repo);
         git(sm, {"config", "filter.sub.clean", program});
         put(sm / ".gitattributes", "s.txt filter=sub\n");
         put(sm / "s.txt", "SUB\n");
       },
       status},
      // diff.submodule=diff diffs inside the submodule by its own configuration.
      {"submodule-diff",
       [](fs::path& repo, const std::string& program) {
         git(repo, {"config", "diff.submodule", "diff"});
         fs::path sm = add_submodule(repo);
         git(sm, {"config", "diff.external", program});
         put(sm / "s.txt", "SUB\n");
         git(sm, {"-c", "user.name=A", "-c", "user.email=a@b", "commit", "-q", "-am", "Moved"});
       },
       {"diff", "--no-ext-diff"}},
      // A partial clone fetches missing objects by its remote's settings.
      {"lazy-fetch",
       [](fs::path& repo, const std::string& program) {
         git(repo, {"config", "uploadpack.allowFilter", "true"});
         fs::path clone = repo.string() + "-clone";
         git(repo, {"clone", "-q", "--no-checkout", "--filter=blob:none", "file://" + repo.string(),
                    clone.string()});
         git(clone, {"config", "remote.origin.uploadpack", program});
         repo = clone;
       },
       {"diff", "HEAD"},
       false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = repository(c);
    git(repo, c.plainly, true);
    ASSERT_TRUE(ran(c)) << "not set up to run";
    fs::remove(root / "marks" / c.name);
    edit(repo);

    std::string path = "?path=" + encoded(repo.string());
    Headers folder = {"x-velmora-directory: " + repo.string()};
    std::vector<Response> responses = {
        api().get("/git/status" + path),
        api().get("/git/diff" + path),
        api().get("/git/diff" + path + "&file=a.txt"),
        api().get("/git/log" + path),
        api().get("/vcs", folder),
        api().get("/vcs/diff?mode=git", folder),
    };
    EXPECT_FALSE(ran(c));
    if (!c.answers) {
      EXPECT_EQ(responses[1].status, 400) << responses[1].body;
      EXPECT_NE(responses[1].body.find("not allowed"), std::string::npos) << responses[1].body;
      continue;
    }
    for (const auto& response : responses) EXPECT_EQ(response.status, 200) << response.body;
    // The answers are git's own, of the files as they are.
    json unstaged = responses[0].body_json().value("unstaged", json::array());
    EXPECT_NE(std::find(unstaged.begin(), unstaged.end(), "a.txt"), unstaged.end()) << unstaged;
    std::string text = responses[1].body_json().value("diff", "");
    EXPECT_NE(text.find("-one\n+ONE\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace sidecar::testing
