/*
 * Makes HTTP requests for a fuzzer out of a table of seeds and feeds ids from the answers back
 * into later requests. `next` picks a seed, fills its placeholders, often mutates its body and
 * adds headers that are right most of the time; `configure` and `upgrade` build the setup request
 * and the WebSocket handshake. `learn` sorts ids from answers by prefix into `ids_`, and `known`
 * draws on them, so requests name real objects only after answers have been passed to `learn`.
 * `mutex_` guards `ids_`; the `Rng` is passed in and is not locked here.
 */
#include "fuzz/corpus.hpp"

#include "http/guard.hpp"
#include "support/file_helpers.hpp"

namespace sidecar::fuzz {
namespace {

// One request before any noise. The placeholders stay unfilled here, since ids are learned while
// the fuzzer runs; `next` fills them in its own copy.
struct Seed {
  const char* method;
  std::string
      target;  // {ses}, {pty}, {task}, {dev}, {msg}, {mcp}, {provider}, {text} are filled in
  json body;   // null: no body
  // Copied unchanged into the `Made` that `next` returns, so a new seed that writes, renames or
  // deletes files has to set it.
  bool changes_files = false;
};

// The file part carries its content in a data URL, so the message needs no file on disk.
json message_body(const Setting&) {
  return {{"agent", "build"},
          {"model", {{"providerID", "openai"}, {"modelID", "fake-model"}}},
          {"parts",
           {{{"type", "text"}, {"text", "Hello"}},
            {{"type", "file"},
             {"mime", "text/plain"},
             {"filename", "note.txt"},
             {"url", "data:text/plain;base64,aGVsbG8="}}}}};
}

// Paths from the setting are encoded where they stand in a query and left raw in a JSON body,
// where `dump` does the escaping. The order of entries has no effect: each request picks its own,
// so a rename may well come before the write that makes its source.
std::vector<Seed> seeds(const Setting& s) {
  std::string file = s.project + "/notes.txt";
  return {
      {"GET", "/global/health", nullptr},
      {"GET", "/session?search={text}&limit=5&roots=true&archived=1", nullptr},
      {"GET", "/experimental/session?directory=" + testing::encoded(s.project), nullptr},
      {"POST", "/session", {{"title", "Fuzzed"}}},
      {"GET", "/session/{ses}", nullptr},
      {"PATCH", "/session/{ses}", {{"title", "Renamed"}, {"time", {{"archived", 1718798400000}}}}},
      {"DELETE", "/session/{ses}", nullptr},
      {"GET", "/session/{ses}/message", nullptr},
      {"POST", "/session/{ses}/message", message_body(s)},
      {"POST",
       "/session/{ses}/message",
       {{"agent", "auto"}, {"parts", {{{"type", "text"}, {"text", "Plan it"}}}}}},
      {"POST", "/session/{ses}/abort", json::object()},
      {"POST", "/session/{ses}/fork", {{"messageID", "{msg}"}}},
      {"GET", "/session/{ses}/workflow", nullptr},
      {"GET", "/agent/workflow/{ses}", nullptr},
      {"POST", "/pty", {{"title", "Fuzz"}, {"cwd", "~"}}},
      {"PUT", "/pty/{pty}", {{"size", {{"cols", 80}, {"rows", 24}}}}},
      {"DELETE", "/pty/{pty}", nullptr},
      {"POST", "/shell/exec", {{"cmd", "echo"}, {"args", {"fuzz", "{text}"}}, {"cwd", s.project}}},
      {"POST",
       "/telegram/start",
       {{"token", "424242:AAHfake-token_0123456789abcdefXYZ"}, {"chatId", "4242"}}},
      {"POST", "/telegram/stop", json::object()},
      {"GET", "/telegram/status", nullptr},
      {"POST",
       "/telegram/test",
       {{"token", "424242:AAHfake-token_0123456789abcdefXYZ"}, {"chatId", "4242"}}},
      {"GET", "/git/status", nullptr},
      {"GET", "/vcs", nullptr},
      {"GET", "/git/log?limit=3", nullptr},
      {"GET", "/git/diff?file=notes.txt", nullptr},
      {"GET", "/vcs/diff?mode=working", nullptr},
      {"POST", "/git/stage", {{"files", {"notes.txt"}}, {"directory", s.project}}},
      {"POST", "/git/commit", {{"message", "fuzzed change"}}},
      {"POST", "/git/push", json::object()},
      {"GET", "/config", nullptr},
      {"PATCH",
       "/config",
       {{"character", "neutral"}, {"max_turns", 3}, {"model", "openai/fake-model"}}},
      {"PATCH",
       "/config",
       {{"provider",
         {{"openai",
           {{"options", {{"baseURL", s.provider_url}, {"apiKey", "sk-fuzz-0123456789"}}}}}}}}},
      {"PATCH",
       "/config",
       {{"mcp",
         {{"fake", {{"type", "stdio"}, {"command", {s.mcp_program}}, {"env", {{"A", "b"}}}}},
          {"web", {{"type", "http"}, {"url", s.closed_url + "/mcp"}}}}}}},
      {"PATCH", "/config", {{"autobackup", false}, {"backup_path", s.backups}}},
      {"GET", "/config/providers", nullptr},
      {"GET", "/provider", nullptr},
      {"GET", "/knowledge", nullptr},
      {"POST",
       "/knowledge/remember",
       {{"text", "The build uses CMake"}, {"type", "decision"}, {"source", "fuzz"}}},
      {"POST", "/knowledge/forget", {{"text", "The build uses CMake"}}},
      {"GET", "/knowledge/system-prompt", nullptr},
      {"GET", "/agent", nullptr},
      {"POST", "/agent/task", {{"description", "Look around"}, {"model", "openai/fake-model"}}},
      {"GET", "/agent/tasks", nullptr},
      {"GET", "/agent/task/{task}", nullptr},
      {"POST",
       "/agent/schedule",
       {{"cron", "*/5 * * * 1-5"}, {"description", "Tidy"}, {"name", "tidy"}}},
      {"GET", "/agent/schedules", nullptr},
      {"GET", "/agent/watchers", nullptr},
      {"GET", "/agent/hosts", nullptr},
      {"GET", "/provider/auth", nullptr},
      {"POST", "/provider/{provider}/oauth/authorize", {{"method", 0}, {"inputs", json::object()}}},
      {"POST", "/provider/{provider}/oauth/callback", {{"method", 0}, {"code", "the-code"}}},
      {"GET", "/mcp", nullptr},
      {"POST", "/mcp/{mcp}/connect", json::object()},
      {"POST", "/mcp/{mcp}/disconnect", json::object()},
      {"GET", "/backup/status?backupDir=" + testing::encoded(s.backups), nullptr},
      {"GET", "/backup/list", nullptr},
      {"POST", "/backup/now", {{"backupDir", s.backups}}},
      {"POST", "/backup/restore", {{"timestamp", "2024-06-19T12:00:00.000Z"}}},
      {"POST", "/rc/start", {{"mode", "local"}, {"port", 0}}},
      {"POST", "/rc/stop", json::object()},
      {"GET", "/rc/status", nullptr},
      {"GET", "/rc/sessions", nullptr},
      {"DELETE", "/rc/sessions/{dev}", nullptr},
      {"GET", "/", nullptr},
      {"GET", "/index.html", nullptr},
      {"GET", "/assets/{text}", nullptr},
      {"GET", "/rc/connection.js", nullptr},
      {"GET", "/rc/pair.js", nullptr},
      {"GET", "/rc/pair", nullptr},
      {"POST", "/rc/pair", {{"code", "123456"}}},
      {"GET", "/fs/list?path=" + testing::encoded(s.project), nullptr},
      {"POST", "/fs/list", {{"path", s.project}}},
      {"GET", "/file?path=" + testing::encoded(s.project), nullptr},
      {"GET", "/fs/read?path=" + testing::encoded(file), nullptr},
      {"POST", "/fs/read", {{"path", file}}},
      {"GET", "/file/content?path=" + testing::encoded(s.project + "/../outside.txt"), nullptr},
      {"POST",
       "/fs/write",
       {{"path", s.project + "/fuzz.txt"}, {"content", "fuzz"}, {"create", true}},
       true},
      {"POST", "/fs/mkdir", {{"path", s.project + "/made"}}, true},
      {"POST",
       "/fs/rename",
       {{"from", s.project + "/fuzz.txt"}, {"to", s.project + "/moved.txt"}},
       true},
      {"DELETE", "/fs/delete?path=" + testing::encoded(s.project + "/moved.txt"), nullptr, true},
      {"POST", "/fs/delete", {{"path", s.project + "/made"}}, true},
      {"GET", "/no/such/route", nullptr},
      {"PUT", "/session", nullptr},
  };
}

// The search starts at 1 to pass the leading slash. "/session/ses_1/message" and
// "/session?limit=5" both give "/session", and a bare "/" finds no end and comes back whole.
std::string family_of(const std::string& target) {
  std::size_t end = target.find_first_of("/?", 1);
  return target.substr(0, end);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A mutated backup folder may come out as "/" or "/tmp"; only the fuzzer's own may be named.
void keep_backups_home(json& body, const Setting& setting) {
  // A mutated body need not be an object any more, and `find` by key is of use only on one.
  if (!body.is_object()) return;
  for (const char* name : {"backupDir", "backup_path"}) {
    auto found = body.find(name);
    // Only absolute paths are compared, by their leading text. With backups in "/tmp/f/backups", a
    // mutated "/tmp" is set back, while "/tmp/f/backups/a" stays. Values that are empty, relative
    // or not strings go through as mutated.
    if (found != body.end() && found->is_string() && !found->get<std::string>().empty() &&
        found->get<std::string>().front() == '/' &&
        found->get<std::string>().rfind(setting.backups, 0) != 0)
      *found = setting.backups;
  }
}

}  // namespace

// The token is built from `setting_`, as the parameter has been moved from by then. This needs
// `setting_` to be declared before `token_` in the class.
Corpus::Corpus(Setting setting)
    : setting_(std::move(setting)),
      token_(http::base64_encode(setting_.user + ":" + setting_.password)) {}

std::vector<std::pair<std::string, std::string>> Corpus::headers(Rng& rng, bool json_body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string host = "127.0.0.1:" + std::to_string(setting_.port);
  // One roll picks the Host: 95% the real address, 2% a foreign name, 1% localhost, and the last
  // 2% send no Host at all.
  double roll = std::uniform_real_distribution<double>(0, 1)(rng);
  if (roll < 0.95) {
    out.emplace_back("Host", host);
  } else if (roll < 0.97) {
    out.emplace_back("Host", "rebound.example:" + std::to_string(setting_.port));
  } else if (roll < 0.98) {
    out.emplace_back("Host", "localhost:" + std::to_string(setting_.port));
  }
  // A second, independent roll: 86% right credentials, 4% a wrong password, 4% malformed, 1%
  // oversized, 5% none. Together with the Host roll, about 82% of requests (0.95 × 0.86) have both
  // right, so most of them get past these two headers.
  roll = std::uniform_real_distribution<double>(0, 1)(rng);
  if (roll < 0.86) {
    out.emplace_back("Authorization", "Basic " + token_);
  } else if (roll < 0.90) {
    out.emplace_back("Authorization", "Basic " + http::base64_encode(setting_.user + ":wrong"));
  } else if (roll < 0.94) {
    const char* odd[] = {"Basic", "Basic !!!!", "Bearer abc", "Basic dmVsbW9yYQ==", "basic x"};
    out.emplace_back("Authorization", odd[pick(rng, std::size(odd))]);
  } else if (roll < 0.95) {
    out.emplace_back("Authorization", "Basic " + std::string(20000, 'A'));
  }
  if (chance(rng, 0.1)) {
    const char* origins[] = {"http://127.0.0.1:1422", "http://evil.example", "null",
                             "velmora://localhost"};
    out.emplace_back("Origin", origins[pick(rng, std::size(origins))]);
  }
  // No seed uses OPTIONS, so this preflight header always lands on an ordinary request.
  if (chance(rng, 0.03)) {
    out.emplace_back("Access-Control-Request-Method", "POST");
  }
  out.emplace_back("x-velmora-directory", setting_.project);
  if (json_body) out.emplace_back("Content-Type", "application/json");
  // Gives about 15% close, 15% keep-alive and 70% without the header.
  if (chance(rng, 0.3)) out.emplace_back("Connection", chance(rng, 0.5) ? "close" : "keep-alive");
  return out;
}

// Returns an id for `prefix`. Once some are learned, 85% of calls give one of them, and the rest
// split evenly between a made-up id and random text; with an empty pool only those two remain.
std::string Corpus::known(Rng& rng, const std::string& prefix) {
  {
    // `learn_from` may erase from the same pool on another thread, so the lock is held until the
    // chosen id has been copied into the return value.
    std::lock_guard lock(mutex_);
    auto& pool = ids_[prefix];
    if (!pool.empty() && chance(rng, 0.85)) return pool[pick(rng, pool.size())];
  }
  // Has the right prefix but comes from no answer, which exercises lookups of an unknown id.
  if (chance(rng, 0.5)) return prefix + "00000000000000000000";
  return testing::encoded(random_text(rng));
}

Made Corpus::next(Rng& rng) {
  // Each thread fills its own list on its first call, from the setting of the corpus it calls, and
  // keeps it. No lock is needed, but the seeds must stay unchanged: target and body are copied
  // before they are edited.
  static thread_local std::vector<Seed> all;
  if (all.empty()) all = seeds(setting_);
  const Seed& seed = all[pick(rng, all.size())];
  // Without `remote` this seed is thrown away and another drawn. The recursion ends because the
  // other seeds are not refused.
  if (!setting_.remote && std::string_view(seed.target) == "/rc/start") return next(rng);

  Made made;
  made.changes_files = seed.changes_files;
  std::string target = seed.target;
  const std::pair<const char*, const char*> ids[] = {{"{ses}", "ses_"},
                                                     {"{pty}", "pty_"},
                                                     {"{task}", "task_"},
                                                     {"{dev}", "dev_"},
                                                     {"{msg}", "msg_"}};
  for (const auto& [placeholder, prefix] : ids) {
    // `known` takes the lock and draws random numbers, so it is called only for placeholders that
    // are present. One call serves every occurrence in the target.
    if (target.find(placeholder) != std::string::npos)
      replace_all(target, placeholder, known(rng, prefix));
  }
  // "fake" is listed twice to come up more often; it is also the server that `configure` sets up.
  const char* mcp_names[] = {"fake", "fake", "web", "missing", ".."};
  // Unlike the ids above, these arguments are evaluated even if the target has no such
  // placeholder. Each request therefore uses up random draws here, and changing them shifts what a
  // given random seed produces afterwards.
  replace_all(target, "{mcp}",
              chance(rng, 0.9) ? mcp_names[pick(rng, std::size(mcp_names))]
                               : testing::encoded(random_text(rng)));
  replace_all(target, "{provider}",
              chance(rng, 0.9) ? "mistral" : testing::encoded(random_text(rng)));
  replace_all(target, "{text}", testing::encoded(random_text(rng)));
  made.family = family_of(target);

  json body = seed.body;
  if (body.is_string() || body.is_object()) {
    // The fork's message and similar ids in bodies.
    std::string text = body.dump();
    // A placeholder can sit at any depth, so it is replaced in the serialised text, which is then
    // parsed back.
    if (text.find("{msg}") != std::string::npos) {
      replace_all(text, "{msg}", known(rng, "msg_"));
      body = json::parse(text);
    }
    // Works on the same `text`, so an id filled in above is kept. Bodies get a fixed word here,
    // whereas targets get random text.
    if (text.find("{text}") != std::string::npos) {
      replace_all(text, "{text}", "fuzz");
      body = json::parse(text);
    }
  }
  // Mutation comes after the placeholders are filled, so it works on real ids. A null body is left
  // alone, so seeds without a body stay that way.
  if (!body.is_null() && chance(rng, 0.6)) body = mutate_json(std::move(body), rng);
  // Has to follow the mutation, which is what can change the folder.
  keep_backups_home(body, setting_);

  made.request.method = seed.method;
  made.request.target = std::move(target);
  // Asks for the final body: if mutation turned it into null, neither a content type nor a body is
  // sent.
  made.request.headers = headers(rng, !body.is_null());
  // Mutated strings may hold invalid UTF-8, on which `dump` throws by default; the replace handler
  // writes a substitute character instead.
  if (!body.is_null())
    made.request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return made;
}

// Uses no randomness and the right credentials. It sets the model, provider, MCP and sign-in
// entries that the seeds refer to.
Request Corpus::configure() const {
  Request request;
  request.method = "PATCH";
  request.target = "/config";
  request.headers = {{"Host", "127.0.0.1:" + std::to_string(setting_.port)},
                     {"Authorization", "Basic " + token_},
                     {"Content-Type", "application/json"}};
  // Its URLs all lie under `closed_url`. It is the only entry in the list below, matching the
  // `method` 0 that the authorize and callback seeds send.
  json oauth_method = {{"label", "Code sign-in"},
                       {"authorizeURL", setting_.closed_url + "/authorize"},
                       {"tokenURL", setting_.closed_url + "/token"},
                       {"clientId", "velmora-fuzz"},
                       {"scopes", {"models"}},
                       {"redirect", "code"},
                       {"redirectURI", setting_.closed_url + "/show-code"}};
  json config = {
      {"provider",
       {{"openai",
         {{"options", {{"baseURL", setting_.provider_url}, {"apiKey", "sk-fuzz-0123456789"}}}}},
        {"mistral", {{"options", {{"baseURL", setting_.provider_url}}}}}}},
      {"model", "openai/fake-model"},
      {"autobackup", false},
      {"backup_path", setting_.backups},
      {"telegram", {{"baseURL", setting_.telegram_url}}},
      {"mcp", {{"fake", {{"type", "stdio"}, {"command", {setting_.mcp_program}}}}}},
      {"oauth", {{"mistral", {oauth_method}}}}};
  request.body = config.dump();
  return request;
}

// The credentials travel in the `auth_token` query parameter, as no Authorization header is set.
Request Corpus::upgrade(Rng& rng) {
  Request request;
  request.method = chance(rng, 0.97) ? "GET" : "POST";
  std::string token = token_;
  if (chance(rng, 0.1)) token = http::base64_encode(setting_.user + ":wrong");
  // Overrides the choice before it, which leaves about 87% right tokens, 10% with a wrong password
  // and 3% random text.
  if (chance(rng, 0.03)) token = testing::encoded(random_text(rng));
  request.target = "/pty/" + known(rng, "pty_") + "/connect?auth_token=" + testing::encoded(token);
  // The order matters: the lines below change the key and the version by their positions, 3 and 4.
  request.headers = {{"Host", "127.0.0.1:" + std::to_string(setting_.port)},
                     {"Upgrade", "websocket"},
                     {"Connection", "Upgrade"},
                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                     {"Sec-WebSocket-Version", "13"}};
  if (chance(rng, 0.1)) request.headers[3].second = random_text(rng);
  if (chance(rng, 0.05)) request.headers[4].second = "8";
  if (chance(rng, 0.1))
    request.headers.emplace_back(
        "Origin", chance(rng, 0.5) ? "http://127.0.0.1:1422" : "http://evil.example");
  return request;
}

// Takes any answer body. Text that does not start like an object or array is skipped, and the
// parser is told not to throw, so a truncated answer teaches nothing and does no harm.
void Corpus::learn(const std::string& body) {
  if (body.empty() || (body.front() != '{' && body.front() != '[')) return;
  json value = json::parse(body, nullptr, false);
  if (!value.is_discarded()) learn_from(value, 0);
}

void Corpus::learn_from(const json& value, int depth) {
  // The root has depth 0, so strings down to depth 3 are read: in [{"info":{"id":"msg_1"}}] the id
  // is at depth 3 and is learned, while one level deeper it would be passed over.
  if (depth > 3) return;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    for (const char* prefix : {"ses_", "pty_", "task_", "dev_", "msg_"}) {
      if (text.rfind(prefix, 0) == 0 && text.size() < 80) {
        // Locked for each stored id and not around the recursion, as `std::mutex` must not be
        // locked twice by one thread.
        std::lock_guard lock(mutex_);
        auto& pool = ids_[prefix];
        // Drops the oldest id first, so a pool holds at most 64 and leans towards objects seen
        // lately. Duplicates are kept, so an id that recurs in answers is drawn more often.
        if (pool.size() >= 64) pool.erase(pool.begin());
        pool.push_back(text);
      }
    }
    return;
  }
  if (value.is_structured()) {
    // Iterating over a JSON object yields its values, so ids used as keys are not learned.
    for (const auto& child : value) learn_from(child, depth + 1);
  }
}

}  // namespace sidecar::fuzz
