// The file routes on a temporary folder: every form refuses paths that lead out of the
// request's folder, and changes never clobber what is there.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "support/file_helpers.hpp"
#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;

// One request form: how the interface may call an operation.
struct Form {
  std::string method;
  std::string route;
  // This also decides how send() builds the request: empty puts everything into the URL, otherwise
  // a JSON body is sent under this key.
  std::string path_field;  // empty: `path` travels in the query
  // The key of the second path in a rename; empty for operations with a single path, and send()
  // then leaves the value out.
  std::string next_field;
  // The key under which a write carries its text. Both "content" and "text" must work.
  std::string content_field;
};

// NOLINTBEGIN(cert-err58-cpp): a test's tables; an allocation failing before main ends it anyway.
const std::vector<Form> kListForms = {{"GET", "/fs/list", "", "", ""},
                                      {"POST", "/fs/list", "path", "", ""},
                                      {"GET", "/file", "", "", ""}};
// Tests pick single forms by position, for example kReadForms[1] for the POST form, so a change of
// order here changes what they exercise.
const std::vector<Form> kReadForms = {{"GET", "/fs/read", "", "", ""},
                                      {"POST", "/fs/read", "path", "", ""},
                                      {"GET", "/file/content", "", "", ""}};
const std::vector<Form> kWriteForms = {{"POST", "/fs/write", "path", "", "content"},
                                       {"POST", "/fs/write", "path", "", "text"}};
const std::vector<Form> kMkdirForms = {{"POST", "/fs/mkdir", "path", "", ""},
                                       {"POST", "/fs/mkdir", "dir", "", ""}};
const std::vector<Form> kRenameForms = {{"POST", "/fs/rename", "path", "next", ""},
                                        {"POST", "/fs/rename", "from", "to", ""}};
const std::vector<Form> kDeleteForms = {{"DELETE", "/fs/delete", "", "", ""},
                                        {"POST", "/fs/delete", "path", "", ""}};
// NOLINTEND(cert-err58-cpp)

class Files : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarTest::SetUp();
    // The temporary folder is resolved first because its own path may contain links; otherwise the
    // paths expected in answers could differ in spelling from resolved ones.
    project = fs::canonical(work.path()) / "project";
    outside = fs::canonical(work.path()) / "outside";
    fs::create_directories(project / "sub");
    fs::create_directories(outside);
    put(project / "a.txt", "alpha");
    put(project / "sub" / "b.ts", "export {};\n");
    put(outside / "secret.txt", "secret");
    // One link stays inside the project, one leads to a file outside and one to a folder outside.
    // With sub and a.txt that makes five entries, a number that a later test counts on.
    fs::create_symlink(project / "sub" / "b.ts", project / "link-in");
    fs::create_symlink(outside / "secret.txt", project / "link-out");
    fs::create_symlink(outside, project / "dir-out");
  }

  // `raw_query` is sent as it stands; otherwise the path is percent-encoded.
  Response send(const Form& form, const std::string& path, const std::string& next = {},
                const std::string& content = {}, const std::string& raw_query = {},
                const std::optional<std::string>& directory = std::nullopt) {
    Headers headers;
    // Without an argument the project folder is named. An empty string is a case of its own: the
    // header is then not sent at all.
    std::string root = directory.value_or(project.string());
    if (!root.empty()) headers.push_back("x-velmora-directory: " + root);
    if (form.path_field.empty()) {
      // raw_query bypasses the encoding, which a test needs to send sequences such as %2e or %00
      // exactly as written. Forms with a JSON body ignore it.
      std::string query = raw_query.empty() ? encoded(path) : raw_query;
      return api().request(form.method, form.route + "?path=" + query, {}, headers);
    }
    json body = {{form.path_field, path}};
    if (!form.next_field.empty()) body[form.next_field] = next;
    if (!form.content_field.empty()) body[form.content_field] = content;
    return api().request(form.method, form.route, body.dump(), headers);
  }

  // Joins without normalising, so dots and trailing slashes reach the server unchanged. The
  // argument must be relative, because an absolute one would replace the project path.
  std::string in(const std::string& relative) const { return (project / relative).string(); }

  TempFolder work;
  fs::path project;
  fs::path outside;
};

TEST_F(Files, EveryFormRefusesPathsThatLeadOut) {
  // From project/sub, two steps up reach the common parent, so the path really would arrive at the
  // existing secret file if it were followed.
  const std::string up = in("sub") + "/../../outside/secret.txt";
  // The NUL is added as a counted string because a literal would end there.
  const std::string nul = in("a.txt") + std::string(1, '\0') + "x";
  struct Attack {
    std::string name;
    std::string path;
    long status;
    std::string raw_query = {};  // the query forms send this instead
    long query_status = 0;       // when it differs for them
  };
  // Malformed paths give 400, and well-formed paths that end up outside give 403. The encoded row
  // differs by form: a query decodes %2e%2e to ".." and gets 400, while a JSON body keeps it as a
  // folder name that does not exist and gets 404.
  auto attacks = [&](const std::string& secret_file, const std::string& out_entry) {
    return std::vector<Attack>{
        {"relative", "project/a.txt", 400},
        {"dot-dot", up, 400},
        // Encoded dots are decoded once in a query; in a JSON body they are only a name.
        {"encoded", in("sub") + "/%2e%2e/%2e%2e/outside/secret.txt", 404,
         encoded(in("sub")) + "/%2e%2e/%2e%2e/outside/secret.txt", 400},
        {"elsewhere", secret_file, 403},
        {"symlink out", out_entry, 403},
        {"NUL", nul, 400, encoded(in("a.txt")) + "%00x"},
    };
  };
  struct Operation {
    std::vector<Form> forms;
    std::vector<Attack> attacks;
  };
  // Targets suit the operation: listing gets folders, and mkdir gets names that do not exist yet.
  // Delete and rename go through dir-out to the file behind it, because removing or renaming a
  // link inside the project is allowed and would not be a refusal.
  std::vector<Operation> operations = {
      {kListForms, attacks(outside.string(), in("dir-out"))},
      {kReadForms, attacks((outside / "secret.txt").string(), in("link-out"))},
      {kWriteForms, attacks((outside / "secret.txt").string(), in("link-out"))},
      {kMkdirForms, attacks((outside / "new").string(), in("dir-out") + "/new")},
      {kDeleteForms, attacks((outside / "secret.txt").string(), in("dir-out") + "/secret.txt")},
      {kRenameForms, attacks((outside / "secret.txt").string(), in("dir-out") + "/secret.txt")},
  };
  for (const auto& operation : operations) {
    for (const auto& form : operation.forms) {
      for (const auto& attack : operation.attacks) {
        SCOPED_TRACE(form.method + " " + form.route + " " + form.path_field + ": " + attack.name);
        // The special status applies to query forms and only when one is given; 0 means the common
        // one. For the encoded row GET /fs/read expects 400 and POST /fs/read 404.
        long want =
            form.path_field.empty() && attack.query_status ? attack.query_status : attack.status;
        auto response = send(form, attack.path, in("renamed"), "pwned", attack.raw_query);
        EXPECT_EQ(response.status, want) << response.body;
        EXPECT_TRUE(response.body_json().contains("error")) << response.body;
        // A rename has two paths, so the bad one is also tried as the destination, with a source
        // that is valid in itself.
        if (!form.next_field.empty()) {
          auto as_target = send(form, in("a.txt"), attack.path);
          EXPECT_EQ(as_target.status, want) << "as the new name: " << as_target.body;
        }
      }
    }
  }
  // A refusal status alone would not prove that nothing happened. One entry outside rules out a
  // new folder or file there, and the contents rule out a write, delete or rename.
  EXPECT_EQ(text_of(outside / "secret.txt"), "secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(text_of(project / "a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(project / "renamed"));
}

TEST_F(Files, TheRequestMustNameAnExistingFolder) {
  // One form per operation stands for the rest. Write and delete are included so that the check at
  // the end of the test has something to catch.
  for (const auto& form : {kListForms[0], kReadForms[1], kWriteForms[0], kDeleteForms[0]}) {
    SCOPED_TRACE(form.method + " " + form.route);
    // The path itself is valid each time, so the status comes from the folder: no header, a
    // relative path and a file give 400, while an absolute path that does not exist gives 404.
    for (auto [directory, status] : std::vector<std::pair<std::string, long>>{
             {"", 400}, {"project", 400}, {in("a.txt"), 400}, {in("missing"), 404}}) {
      auto response = send(form, in("a.txt"), {}, "x", {}, directory);
      EXPECT_EQ(response.status, status) << directory << ": " << response.body;
    }
  }
  EXPECT_EQ(text_of(project / "a.txt"), "alpha");
}

TEST_F(Files, NamesTooLongForTheFileSystemAreTheCallersFault) {
  // 300 bytes is over the 255 that common file systems allow for one name.
  const std::string name = in(std::string(300, 'n'));
  const std::string below = name + "/a.txt";  // a folder on the way with too long a name
  struct Case {
    std::vector<Form> forms;
    std::string path;
    std::string next = {};
    std::string blamed = {};  // the path the reason names, when not `path`
  } cases[] = {
      {kListForms, name},
      {kListForms, below},
      {kReadForms, name},
      {kReadForms, below},
      {kWriteForms, name},
      {kWriteForms, below, {}, name},
      {kMkdirForms, name},
      {kDeleteForms, name},
      {kRenameForms, name, in("renamed")},
      {kRenameForms, in("a.txt"), name, name},
  };
  for (const auto& c : cases) {
    for (const auto& form : c.forms) {
      // The project prefix is cut off to keep the trace readable.
      SCOPED_TRACE(form.method + " " + form.route + " " + form.path_field + ": " +
                   c.path.substr(project.string().size()) + " " + c.next);
      auto response = send(form, c.path, c.next, "content");
      EXPECT_EQ(response.status, 400) << response.body;
      const std::string& blamed = c.blamed.empty() ? c.path : c.blamed;
      EXPECT_EQ(response.body_json()["error"], "File name too long: " + blamed);
    }
  }
  EXPECT_EQ(text_of(project / "a.txt"), "alpha");
  EXPECT_EQ(std::distance(fs::directory_iterator(project), fs::directory_iterator()), 5)
      << "nothing was made, not even a temporary file";
}

TEST_F(Files, ListingsAreFlatAndDescribeEachEntry) {
  auto listed = send(kListForms[0], project.string());
  ASSERT_EQ(listed.status, 200) << listed.body;
  json entries = listed.body_json();
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry["name"]);
  // Folders come first, then the rest by name. dir-out stands among the files because a link that
  // leads outside is not treated as a folder.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "a.txt", "dir-out", "link-in", "link-out"}));
  EXPECT_EQ(entries[0], json({{"name", "sub"},
                              {"path", in("sub")},
                              {"type", "directory"},
                              {"is_dir", true},
                              {"size", 0},
                              {"extension", ""}}));
  // Whole objects are compared, so an additional field would fail too. The size is the 5 bytes of
  // "alpha"; a folder reports 0.
  EXPECT_EQ(entries[1], json({{"name", "a.txt"},
                              {"path", in("a.txt")},
                              {"type", "file"},
                              {"is_dir", false},
                              {"size", 5},
                              {"extension", "txt"}}));
  EXPECT_EQ(entries[3]["type"], "file") << "a link that stays inside is what it leads to";
  // 11 is the length of the text in sub/b.ts, so the size is that of the target and not of the
  // link.
  EXPECT_EQ(entries[3]["size"], 11);
  EXPECT_EQ(entries[2]["type"], "symlink") << "a link out is not followed";
  EXPECT_EQ(entries[2]["is_dir"], false);
  EXPECT_EQ(entries[4]["type"], "symlink");

  // The other forms give the same, and a path written with extra slashes is named plainly.
  EXPECT_EQ(send(kListForms[1], project.string() + "//").body_json(), entries);
  EXPECT_EQ(send(kListForms[2], project.string() + "/./").body_json(), entries);
  auto nested = send(kListForms[0], in("sub")).body_json();
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0]["path"], in("sub/b.ts"));
  EXPECT_EQ(send(kListForms[0], in("a.txt")).status, 400);
  EXPECT_EQ(send(kListForms[0], in("missing")).status, 404);
}

// The listing is written out as JSON text of its own: names that JSON must escape arrive as
// they are, and folders still come first, then by name.
TEST_F(Files, ListingsCarryEveryNameExactlyInOrder) {
  fs::path folder = project / "odd";
  fs::create_directories(folder / "zz-folder");
  fs::create_directories(folder / "aa-folder");
  // The control character is a literal of its own because a hex escape would otherwise swallow the
  // "c" of "ctl" as a further digit.
  const std::vector<std::string> names = {"b\"quote\".txt", "a\\back\tslash",
                                          "\x01"
                                          "ctl",
                                          "Z über.md"};
  for (const auto& name : names) put(folder / name, "x");
  auto listed = send(kListForms[0], in("odd"));
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::vector<std::string> shown;
  for (const auto& entry : listed.body_json()) shown.push_back(entry["name"]);
  std::vector<std::string> files = names;
  // std::string compares bytes, so the order is the control character, then "Z", then "a" and "b":
  // upper case precedes lower case, with no regard to language.
  std::sort(files.begin(), files.end());
  // zz-folder would sort last by name alone; its place before the files proves that the kind is
  // compared first.
  std::vector<std::string> expected = {"aa-folder", "zz-folder"};
  expected.insert(expected.end(), files.begin(), files.end());
  EXPECT_EQ(shown, expected);
  // Index 2 is the first entry after the two folders, the name with the control character, which
  // must survive in the path as well.
  EXPECT_EQ(listed.body_json()[2]["path"], in("odd/") + files[0]);
}

TEST_F(Files, ReadsTextUpToTheLimitAndRefusesBinaryContent) {
  // The limit is inclusive: 2,000,000 bytes are read and one more gives 413.
  put(project / "limit.txt", std::string(2'000'000, 'x'));
  put(project / "over.txt", std::string(2'000'001, 'x'));
  // The length of 16 is given because the data contains NUL bytes, at which a plain literal would
  // be cut.
  put(project / "image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  for (const auto& form : kReadForms) {
    SCOPED_TRACE(form.method + " " + form.route);
    auto text = send(form, in("link-in"));
    ASSERT_EQ(text.status, 200) << text.body;
    EXPECT_EQ(text.body_json()["content"], "export {};\n");
    auto limit = send(form, in("limit.txt"));
    EXPECT_EQ(limit.status, 200);
    EXPECT_EQ(limit.body_json()["content"].get<std::string>().size(), 2'000'000u);
    EXPECT_EQ(send(form, in("over.txt")).status, 413);
    EXPECT_EQ(send(form, in("image.png")).status, 415);
    EXPECT_EQ(send(form, in("sub")).status, 400);
    EXPECT_EQ(send(form, in("missing.txt")).status, 404);
  }
}

TEST_F(Files, WritesReplaceAtOnceAndCreatingNeverClobbers) {
  ::chmod(in("a.txt").c_str(), 0750);
  for (const auto& form : kWriteForms) {
    SCOPED_TRACE(form.content_field);
    // The text names the form, so the second round cannot pass on the first one's content. The
    // last form leaves "beta text", which is compared again below.
    auto replaced = send(form, in("a.txt"), {}, "beta " + form.content_field);
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(text_of(project / "a.txt"), "beta " + form.content_field);
  }
  // The mode was set to 0750 before the writes. Replacing a file must carry its permissions over
  // to the new content.
  EXPECT_EQ(fs::status(project / "a.txt").permissions() & fs::perms::mask,
            fs::perms(0750) & fs::perms::mask);
  // A link inside is written through and stays a link.
  ASSERT_EQ(send(kWriteForms[0], in("link-in"), {}, "through").status, 200);
  EXPECT_TRUE(fs::is_symlink(project / "link-in"));
  EXPECT_EQ(text_of(project / "sub" / "b.ts"), "through");
  EXPECT_EQ(send(kWriteForms[0], in("sub"), {}, "x").status, 400);
  // A write does not create missing parent folders.
  EXPECT_EQ(send(kWriteForms[0], in("nowhere/new.txt"), {}, "x").status, 404);

  // With "create" set, the write is allowed only when the name is free.
  auto create = [&](const std::string& path, const std::string& content) {
    return api().post("/fs/write", {{"path", path}, {"content", content}, {"create", true}},
                      {"x-velmora-directory: " + project.string()});
  };
  auto created = create(in("new.txt"), "");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_TRUE(fs::is_regular_file(project / "new.txt"));
  EXPECT_EQ(create(in("a.txt"), "").status, 409);
  EXPECT_EQ(text_of(project / "a.txt"), "beta text");
  // The link itself occupies the name, so the answer is 409, a conflict, and not the 403 that
  // following it outside would give.
  EXPECT_EQ(create(in("link-out"), "").status, 409);
  EXPECT_EQ(create(in("sub"), "").status, 409);
  EXPECT_EQ(text_of(outside / "secret.txt"), "secret");
  EXPECT_EQ(send(kWriteForms[0], in("x.txt"), {}, std::string(2'000'001, 'x')).status, 413);

  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(project)) {
    // rfind() with position 0 tests for a prefix: npos means the name does not start with it.
    EXPECT_EQ(entry.path().filename().string().rfind(".velmora-", 0), std::string::npos);
  }
}

TEST_F(Files, NewFilesAndFoldersFollowTheUsersMaskNotTheSidecars) {
  // umask() returns the old mask, which is put back right after the restart so that only the new
  // sidecar process inherits 027.
  mode_t before = ::umask(027);
  restart();  // the sidecar inherits 027 and keeps its own files at 077
  ::umask(before);
  auto headers = Headers{"x-velmora-directory: " + project.string()};
  ASSERT_EQ(api().post("/fs/write", {{"path", in("fresh.txt")}, {"content", "x"}}, headers).status,
            200);
  ASSERT_EQ(api().post("/fs/mkdir", {{"path", in("fresh")}}, headers).status, 200);
  // 0666 without 027 is 0640 and 0777 without 027 is 0750. Under the sidecar's own 077 they would
  // be 0600 and 0700.
  EXPECT_EQ(fs::status(project / "fresh.txt").permissions() & fs::perms::mask, fs::perms(0640));
  EXPECT_EQ(fs::status(project / "fresh").permissions() & fs::perms::mask, fs::perms(0750));
}

TEST_F(Files, FoldersAreMadeOnceAndRenamingNeverReplaces) {
  for (const auto& form : kMkdirForms) {
    // The field's name keeps the rounds apart. The folder from the first round, made-path, is
    // needed again by the renames below.
    std::string folder = in("made-" + form.path_field);
    ASSERT_EQ(send(form, folder).status, 200);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(send(form, folder).status, 409);
    EXPECT_EQ(send(form, in("a.txt")).status, 409);
  }
  for (const auto& form : kRenameForms) {
    SCOPED_TRACE(form.path_field);
    std::string from = in("from-" + form.path_field);
    put(from, "moving");
    auto moved = send(form, from, in("sub/moved-" + form.path_field));
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(text_of(in("sub/moved-" + form.path_field)), "moving");
    EXPECT_FALSE(fs::exists(from));
    // A plain POSIX rename would silently replace an existing file, and also an empty folder such
    // as made-path in the next check. Both must be refused with 409.
    EXPECT_EQ(send(form, in("a.txt"), in("sub/b.ts")).status, 409);
    EXPECT_EQ(send(form, in("sub"), in("made-path")).status, 409);
    EXPECT_EQ(send(form, in("missing"), in("elsewhere")).status, 404);
  }
  EXPECT_EQ(text_of(project / "a.txt"), "alpha");
  EXPECT_EQ(text_of(project / "sub" / "b.ts"), "export {};\n");
  // A folder cannot be moved into itself, which is a fault in the request and therefore 400.
  EXPECT_EQ(send(kRenameForms[0], in("sub"), in("sub/inner")).status, 400);
  // A link is renamed as itself.
  ASSERT_EQ(send(kRenameForms[0], in("link-out"), in("link-renamed")).status, 200);
  EXPECT_TRUE(fs::is_symlink(project / "link-renamed"));
  EXPECT_EQ(text_of(outside / "secret.txt"), "secret");
}

TEST_F(Files, DeleteRemovesFilesLinksAndEmptyFoldersOnly) {
  for (const auto& form : kDeleteForms) {
    SCOPED_TRACE(form.method);
    // Created anew in each round because the previous form has already deleted them.
    put(project / "gone.txt", "x");
    fs::create_directory(project / "empty");
    EXPECT_EQ(send(form, in("gone.txt")).status, 200);
    EXPECT_EQ(send(form, in("empty")).status, 200);
    EXPECT_FALSE(fs::exists(project / "gone.txt"));
    EXPECT_FALSE(fs::exists(project / "empty"));
    auto full = send(form, in("sub"));
    EXPECT_EQ(full.status, 409);
    // The folder is refused whole: deletion does not descend into it, and b.ts is checked after
    // the loop.
    EXPECT_EQ(full.body_json()["error"], "The folder is not empty: " + in("sub"));
    EXPECT_EQ(send(form, in("missing")).status, 404);
    EXPECT_EQ(send(form, project.string()).status, 403) << "the folder itself stays";
  }
  EXPECT_TRUE(fs::exists(project / "sub" / "b.ts"));
  // Deleting links removes the links, never what they lead to.
  EXPECT_EQ(send(kDeleteForms[0], in("link-out")).status, 200);
  EXPECT_EQ(send(kDeleteForms[1], in("dir-out")).status, 200);
  EXPECT_EQ(send(kDeleteForms[1], in("link-in")).status, 200);
  EXPECT_EQ(text_of(outside / "secret.txt"), "secret");
  EXPECT_EQ(text_of(project / "sub" / "b.ts"), "export {};\n");
  // symlink_status() looks at the link and not at its target, so this shows that the link itself
  // is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project / "link-out")));
}

}  // namespace
}  // namespace sidecar::testing
