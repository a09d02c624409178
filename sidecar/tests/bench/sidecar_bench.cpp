// Figures for the sidecar: start-up time, GET /session latency and rate under concurrent
// keep-alive clients beside those of a bare Beast server answering the same bytes, the time to
// first token the sidecar adds over the provider, the time it adds per tool round trip, and
// resident memory: idle, with 100 streams, around large prompts and over 500 replies in one
// session.
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "bench/keep_alive_load.hpp"
#include "http/guard.hpp"
#include "support/fake_provider.hpp"
#include "support/http_client.hpp"
#include "support/sidecar_process.hpp"

extern char** environ;

using namespace sidecar::testing;
using sidecar::bench::keep_alive_load;
using sidecar::bench::percentile;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads the VmRSS line, where stol skips the padding and stops at the unit: "VmRSS:   20480 kB"
// gives 20480. Returns -1 when the status file can't be read or has no such line.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Health is asked every millisecond, so that the figure is not rounded up to the tests' steps.
double spawn_to_healthy(const std::filesystem::path& data_home) {
  // The clock starts before the process is created and is read before stop(), so the figure holds
  // the spawn and the start-up but not the shutdown. A sidecar that is not healthy within 30
  // seconds gives -1.
  auto start = Clock::now();
  SidecarProcess program({data_home});
  if (!program.wait_healthy(std::chrono::seconds(30), std::chrono::milliseconds(1))) return -1;
  double elapsed = ms_since(start);
  program.stop();
  return elapsed;
}

// Points the sidecar's "openai" provider at the fake one. Each section that makes its own
// FakeProvider has to call this again before its first prompt, as the base URL belongs to that
// instance.
void connect(HttpClient& client, const FakeProvider& provider) {
  json body = {
      {"provider",
       {{"openai", {{"options", {{"baseURL", provider.base_url()}, {"apiKey", "sk-bench"}}}}}}}};
  client.patch("/config", body);
}

json prompt_body() {
  return {{"agent", "build"},
          {"model", {{"providerID", "openai"}, {"modelID", "gpt-4o"}}},
          {"parts", {{{"type", "text"}, {"text", "bench"}}}}};
}

// GET /session as the interface sends it, for the keep-alive load.
std::string session_request(std::uint16_t port, const std::string& password) {
  // HTTP/1.1 without a Connection header means keep-alive, which the load relies on to send
  // request after request over one connection. The blank line ends the request; there is no body.
  return "GET /session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Basic " + sidecar::http::base64_encode("velmora:" + password) +
         "\r\nAccept: */*\r\n\r\n";
}

// The bench-only bare server (bare_server.cpp), on a free loopback port until destroyed.
class BareServer {
 public:
  BareServer(const std::filesystem::path& body_file, const std::vector<std::string>& headers)
      : port_(free_port()) {
    // The arguments in the order the bare server takes them: port, body file, then one "name:
    // value" string for each header.
    std::vector<std::string> args = {VELMORA_BARE_SERVER, std::to_string(port_),
                                     body_file.string()};
    args.insert(args.end(), headers.begin(), headers.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // argv points into the strings of args, so args must not change from here until the spawn; the
    // closing null marks the end of the list.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // With pid_ at -1, wait_listening gives up at once and the destructor has no process to signal
    // or reap.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~BareServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  BareServer(const BareServer&) = delete;

  std::uint16_t port() const { return port_; }
  bool wait_listening() {
    // Up to 2000 tries 5 ms apart, so about ten seconds before the server is given up.
    for (int attempt = 0; pid_ > 0 && attempt < 2000; ++attempt) {
      // A new socket for each try, because the state of a socket after a failed connect is
      // unspecified.
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (connected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// Time to the first body byte of a streamed POST.
double first_byte_ms(const std::string& url, const std::string& user, const std::string& password,
                     const json& body, const std::function<bool(const std::string&)>& arrived) {
  // Started before the call is made, so connecting and sending the request are part of the figure.
  // The end is the moment `arrived` accepts the body, which lets each caller name the text it
  // takes for the first token. The call is then closed without waiting for the rest of the answer;
  // -1 means the text did not come.
  auto start = Clock::now();
  StreamCall call(url, user, password, body);
  if (!call.wait_for(arrived)) return -1;
  double elapsed = ms_since(start);
  call.close();
  return elapsed;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// Waits until the sidecar's resident memory stops falling (work it finishes off the request's
// path, such as giving memory back, has run), at most a few seconds.
long settled_rss_kib(pid_t pid) {
  // Compares readings 100 ms apart and returns at the first that is not below the one before: 90,
  // 80, 75, 75 MiB ends after the third pause with 75. Twenty pauses bound the wait to about two
  // seconds, after which the lowest reading is returned.
  long last = rss_kib(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long now = rss_kib(pid);
    if (now >= last) return now;
    last = now;
  }
  return last;
}

// The same request as prompt_body, with a text of the caller's choosing; the text is taken by
// value and moved, since it may be tens of MiB.
json text_body(std::string text) {
  return {{"agent", "build"},
          {"model", {{"providerID", "openai"}, {"modelID", "gpt-4o"}}},
          {"parts", {{{"type", "text"}, {"text", std::move(text)}}}}};
}

// Sends a prompt and reads its whole answer; the answer's status.
long prompt_to_end(SidecarProcess& program, const std::string& session, const json& body) {
  // Blocks until the answer has ended, for at most 120 seconds, so prompts sent through here to
  // one session follow one another.
  StreamCall call(program.base_url() + "/session/" + session + "/message", "velmora",
                  program.password(), body);
  call.wait_end(std::chrono::seconds(120));
  return call.status();
}

// Six prompts of 31 MiB (larger than a message may be) and then six of 10 MiB into one session
// each, every one answered by a short reply: resident memory after each six and once the work
// has ended.
void large_prompts_memory() {
  // A sidecar and a data folder of its own, so that the readings hold nothing left over from the
  // other sections.
  TempFolder data;
  SidecarProcess program({data.path()});
  if (!program.wait_healthy()) return;
  HttpClient client(program.base_url(), "velmora", program.password());
  FakeProvider provider;
  provider.reply_with(streamed(openai_stream({"ok"})));
  connect(client, provider);
  // Read once the provider is set and before the first prompt: the baseline for both batches. The
  // second batch runs in the same process, so it starts from whatever the first has left.
  long idle = settled_rss_kib(program.pid());
  struct Batch {
    const char* name;
    std::size_t bytes;
  };
  std::printf("resident memory around large prompts (one session each, idle %.1f MiB):\n",
              mib(idle));
  for (const auto& batch :
       {Batch{"six 31 MiB prompts", 31u << 20}, Batch{"six 10 MiB prompts", 10u << 20}}) {
    std::string session = client.post("/session", json::object()).body_json()["id"];
    // Counts the answers by status, in ascending order: four of 200 and two of 413 would print as
    // "4x 200, 2x 413".
    std::map<long, int> answers;
    long peak = 0;
    for (int i = 0; i < 6; ++i) {
      // A different letter for each prompt, 'a' to 'f', so no two prompts of a batch have the same
      // text.
      ++answers[prompt_to_end(program, session,
                              text_body(std::string(batch.bytes, static_cast<char>('a' + i))))];
      // Read between prompts, after each answer has ended, so the peak is the highest of six such
      // readings and not of the moments while a prompt is being handled.
      peak = std::max(peak, rss_kib(program.pid()));
    }
    // Has to come before settled_rss_kib, which waits for the memory to fall; the gap between the
    // two is what the sidecar gives back after its last answer.
    long right_after = rss_kib(program.pid());
    long settled = settled_rss_kib(program.pid());
    std::string statuses;
    for (const auto& [status, count] : answers) {
      statuses +=
          (statuses.empty() ? "" : ", ") + std::to_string(count) + "x " + std::to_string(status);
    }
    std::printf(
        "  %s (answered %s): %.1f MiB after the last answer (highest seen %.1f), %.1f MiB once "
        "the work ended\n",
        batch.name, statuses.c_str(), mib(right_after), mib(peak), mib(settled));
  }
  program.stop();
}

// 500 prompts in one session, each answered by a reply of about 0.7 kB in 40 pieces and
// followed by the reads the interface makes after a reply (the messages, the workflow).
void many_replies_memory() {
  constexpr int kReplies = 500;
  TempFolder data;
  SidecarProcess program({data.path()});
  if (!program.wait_healthy()) return;
  HttpClient client(program.base_url(), "velmora", program.password());
  FakeProvider provider;
  connect(client, provider);
  std::string session = client.post("/session", json::object()).body_json()["id"];
  // Read after the session exists and before its first prompt, so the growth printed later comes
  // from the replies and the reads that follow them.
  long before = settled_rss_kib(program.pid());
  std::string along;
  for (int index = 1; index <= kReplies; ++index) {
    std::string text = "## Change " + std::to_string(index) + "\n\n";
    // Whole sentences are added until the text reaches 700 bytes. For change 1 the heading takes
    // 13 bytes and a sentence 95, so eight sentences make 773.
    while (text.size() < 700) {
      text += "The answer weighs two ways to do change " + std::to_string(index) +
              ", the files each touches and the tests that prove it. ";
    }
    std::vector<std::string> pieces;
    // The added 1 keeps the step above zero and the pieces at 40 or fewer: 773 bytes give a step
    // of 19 + 1 = 20, so 38 full pieces and a last one of 13. substr cuts that last piece short by
    // itself.
    for (std::size_t at = 0; at < text.size(); at += text.size() / 40 + 1) {
      pieces.push_back(text.substr(at, text.size() / 40 + 1));
    }
    // Set anew before each prompt, so that every reply has its own text.
    provider.reply_with(streamed(openai_stream(pieces)));
    prompt_to_end(program, session,
                  text_body("Prompt " + std::to_string(index) + ": explain the next change."));
    client.get("/session/" + session + "/message");
    client.get("/session/" + session + "/workflow");
    // Five readings, at 100, 200 and so on to 500, joined into one line, so that steady growth can
    // be told from a single early rise.
    if (index % 100 == 0) {
      char point[64];
      std::snprintf(point, sizeof point, ", %d: %.1f", index, mib(rss_kib(program.pid())));
      along += point;
    }
  }
  std::printf(
      "resident memory over %d replies of 0.7 kB in one session: before %.1f MiB%s, "
      "settled %.1f MiB\n",
      kReplies, mib(before), along.c_str(), mib(settled_rss_kib(program.pid())));
  program.stop();
}

}  // namespace

// The sections run one after another. The start-up and many-sessions sections use sidecars of
// their own; the load, first-token, tool and stream sections share `program`, and the two memory
// functions start fresh ones after it has stopped. A sidecar or bare server that does not start,
// or a list of the wrong length, ends the run with 1.
int main() {
  // Comes before any client or thread is made, as libcurl's global setup should be done while the
  // program has a single thread.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::printf("sidecar benchmark\n");

  {
    std::vector<double> fresh;
    std::vector<double> existing;
    for (int i = 0; i < 5; ++i) {
      // One folder serves both starts of a round: the first finds it empty and creates the
      // database, the second opens what the first left behind. The order of the two calls is what
      // tells the figures apart.
      TempFolder data;
      fresh.push_back(spawn_to_healthy(data.path()));
      existing.push_back(spawn_to_healthy(data.path()));
    }
    std::printf("spawn to healthy, new database:      median %.1f ms (of %zu)\n",
                percentile(fresh, 0.5), fresh.size());
    std::printf("spawn to healthy, existing database: median %.1f ms (of %zu; goal under 30 ms)\n",
                percentile(existing, 0.5), existing.size());
  }

  {
    // The sidebar's first list: the newest 500 of 10,000 sessions in 20 folders.
    TempFolder many_data;
    TempFolder folders;
    SidecarProcess many({many_data.path()});
    if (!many.wait_healthy()) {
      std::fprintf(stderr, "the sidecar did not start: %s\n", many.all_stderr().c_str());
      return 1;
    }
    HttpClient own(many.base_url(), "velmora", many.password());
    std::vector<std::string> headers;
    for (int f = 0; f < 20; ++f) {
      auto path = folders.path() / ("p" + std::to_string(f));
      std::filesystem::create_directories(path);
      headers.push_back("x-velmora-directory: " + path.string());
    }
    for (int i = 0; i < 10'000; ++i) {
      // i % 20 deals the sessions out in turn, 500 to each folder: "p7" gets sessions 7, 27, 47
      // and on to 9987.
      own.post("/session", {{"title", "s" + std::to_string(i)}}, {headers[i % headers.size()]});
    }
    std::vector<double> global;
    std::vector<double> one_folder;
    std::string folder_query = "/session?directory=" + (folders.path() / "p7").string();
    for (int r = 0; r < 50; ++r) {
      auto begin = Clock::now();
      // The two requests are timed one after the other, and the status and length of the list are
      // checked after both clocks have been read, so parsing the JSON is in neither figure.
      auto listed = own.get("/experimental/session?limit=500");
      global.push_back(ms_since(begin));
      begin = Clock::now();
      own.get(folder_query);
      one_folder.push_back(ms_since(begin));
      // A list that is not exactly 500 long would make the timing mean something else, so the
      // benchmark stops here.
      if (listed.status != 200 || listed.body_json().size() != 500) return 1;
    }
    std::printf(
        "GET /experimental/session?limit=500 of 10000 sessions: p50 %.2f ms, p99 %.2f ms; "
        "GET /session of one folder (500 sessions): p50 %.2f ms\n",
        percentile(global, 0.5), percentile(global, 0.99), percentile(one_folder, 0.5));
    // Stopped before the next sidecar starts, so that this one takes no processor time from the
    // figures below.
    many.stop();
  }

  TempFolder data;
  SidecarProcess program({data.path()});
  if (!program.wait_healthy()) {
    std::fprintf(stderr, "the sidecar did not start: %s\n", program.all_stderr().c_str());
    return 1;
  }
  HttpClient client(program.base_url(), "velmora", program.password());
  TempFolder project;
  const std::string in_project = "x-velmora-directory: " + project.path().string();
  for (int i = 0; i < 50; ++i) {
    client.post("/session", {{"title", "bench " + std::to_string(i)}}, {in_project});
  }

  {
    // The same closed-loop load against the sidecar and against a bare Beast server that
    // answers the sidecar's own bytes, in alternating rounds so that both see the same machine.
    constexpr int kConnections = 64;
    constexpr int kRequests = 500;
    constexpr int kRounds = 3;
    // Limits relative to the bare server and not in milliseconds, so that they carry over between
    // machines of different speed.
    constexpr double kMostP99OfBare = 1.5;
    constexpr double kLeastRateOfBare = 0.7;
    auto answer = client.get("/session");
    TempFolder bare_files;
    auto body_file = bare_files.path() / "body";
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the bare server is started and reads it.
    std::ofstream(body_file, std::ios::binary) << answer.body;
    std::vector<std::string> headers;
    for (const auto& [name, value] : answer.headers) {
      // Left out because the bare server works out the length from the body itself.
      if (name != "content-length") headers.push_back(name + ": " + value);
    }
    BareServer bare(body_file, headers);
    if (!bare.wait_listening()) {
      std::fprintf(stderr, "the bare server did not start\n");
      return 1;
    }
    std::vector<double> sidecar_p99;
    std::vector<double> sidecar_rate;
    std::vector<double> bare_p99;
    std::vector<double> bare_rate;
    // The script runs the bench on the servers' processors and names the driver's apart.
    const char* cores_variable = std::getenv("VELMORA_BENCH_CLIENT_CORES");
    const std::string client_cores = cores_variable ? cores_variable : "";
    // Each round sends 64 x 500 = 32,000 requests to either server, one server after the other, so
    // the two loads do not compete.
    for (int round = 0; round < kRounds; ++round) {
      auto ours =
          keep_alive_load(program.port(), session_request(program.port(), program.password()),
                          kConnections, kRequests, client_cores);
      // The bare server answers whatever it is sent, so the password is there just to keep this
      // request like the sidecar's; the port is the one difference.
      auto theirs = keep_alive_load(bare.port(), session_request(bare.port(), program.password()),
                                    kConnections, kRequests, client_cores);
      std::printf(
          "GET /session (50 sessions, %zu bytes), %d keep-alive connections x %d: "
          "sidecar p50 %.2f ms, p99 %.2f ms, %.0f req/s, %d failed | "
          "bare Beast server p50 %.2f ms, p99 %.2f ms, %.0f req/s, %d failed | rate %.2f of bare\n",
          answer.body.size(), kConnections, kRequests, ours.p50(), ours.p99(), ours.rate(),
          ours.failures, theirs.p50(), theirs.p99(), theirs.rate(), theirs.failures,
          ours.rate() / theirs.rate());
      sidecar_p99.push_back(ours.p99());
      sidecar_rate.push_back(ours.rate());
      bare_p99.push_back(theirs.p99());
      bare_rate.push_back(theirs.rate());
    }
    // Each ratio is taken between medians over the rounds. With three rounds that is the middle
    // value: p99s of 4, 9 and 5 ms count as 5, so one disturbed round does not decide the result.
    double p99_ratio = percentile(sidecar_p99, 0.5) / percentile(bare_p99, 0.5);
    double rate_ratio = percentile(sidecar_rate, 0.5) / percentile(bare_rate, 0.5);
    // Met or missed is printed and nothing more; a missed goal leaves the exit status at 0.
    bool p99_met = p99_ratio <= kMostP99OfBare;
    bool rate_met = rate_ratio >= kLeastRateOfBare;
    std::printf(
        "GET /session, medians of %d rounds: sidecar p99 %.2f ms, %.0f req/s | "
        "bare Beast server p99 %.2f ms, %.0f req/s | p99 %.2f of bare (goal at most %.2f: %s), "
        "rate %.2f of bare (goal at least %.2f: %s)\n",
        kRounds, percentile(sidecar_p99, 0.5), percentile(sidecar_rate, 0.5),
        percentile(bare_p99, 0.5), percentile(bare_rate, 0.5), p99_ratio, kMostP99OfBare,
        p99_met ? "met" : "missed", rate_ratio, kLeastRateOfBare, rate_met ? "met" : "missed");
  }

  {
    FakeProvider provider;
    provider.reply_with({200, "text/event-stream", openai_stream({"first", " second"}), {}, false});
    connect(client, provider);
    std::string session = client.post("/session", json::object()).body_json()["id"];
    std::vector<double> direct;
    std::vector<double> through;
    json provider_body = {{"model", "gpt-4o"},
                          {"stream", true},
                          {"messages", {{{"role", "user"}, {"content", "bench"}}}}};
    for (int i = 0; i < 30; ++i) {
      // Both calls go to the same fake provider, first straight and then by way of the sidecar, so
      // its own delay is in both figures. The texts waited for differ because the provider's
      // stream carries the word itself, while the sidecar's is recognised by its "delta" field.
      direct.push_back(first_byte_ms(
          provider.base_url() + "/chat/completions", "", "", provider_body,
          [](const std::string& body) { return body.find("first") != std::string::npos; }));
      through.push_back(first_byte_ms(
          program.base_url() + "/session/" + session + "/message", "velmora", program.password(),
          prompt_body(),
          [](const std::string& body) { return body.find("\"delta\"") != std::string::npos; }));
      // Let the reply close before the next prompt of the same session.
      for (int wait = 0; wait < 200; ++wait) {
        auto stored = client.get("/session/" + session + "/message").body_json();
        // first_byte_ms has closed the call at the first token, so the stored message is what
        // tells that the reply has ended. The check for an empty list must come first, as back()
        // needs an element. The wait is bounded to 200 tries, about a second of pauses.
        if (!stored.empty() && stored.back()["info"]["time"].contains("completed")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // The added time is the difference of the two medians, not the median of the differences for
    // each pair.
    double direct_ms = percentile(direct, 0.5);
    double through_ms = percentile(through, 0.5);
    std::printf(
        "time to first token: provider direct %.2f ms, through the sidecar %.2f ms, added %.2f ms "
        "(medians of %zu)\n",
        direct_ms, through_ms, through_ms - direct_ms, direct.size());
  }

  {
    // From the provider's last byte of a turn that asks for a tool to the next turn's request
    // arriving: reading the stream, running the tool, storing the reply, sending the next turn.
    constexpr int kPrompts = 5;
    constexpr int kRounds = 20;
    TempFolder tool_project;
    std::ofstream(tool_project.path() / "notes.txt") << "a small file the tool reads\n";
    FakeProvider provider;
    connect(client, provider);
    json session_body = json::object();
    std::string session = client
                              .post("/session", session_body,
                                    {"x-velmora-directory: " + tool_project.path().string()})
                              .body_json()["id"];
    std::vector<double> added;
    for (int p = 0; p < kPrompts; ++p) {
      std::vector<FakeReply> script;
      // Twenty turns that each ask for the tool, then one that answers "done" and so ends the
      // prompt: 21 replies in all.
      script.reserve(kRounds + 1);
      for (int r = 0; r < kRounds; ++r) {
        // The call ids run from "c0" to "c19", so that no two calls within a prompt share one.
        script.push_back(streamed(
            openai_tool_stream({{"c" + std::to_string(r), "read", {{"path", "notes.txt"}}}})));
      }
      script.push_back(streamed(openai_stream({"done"})));
      provider.script(std::move(script));
      // The provider's list of requests goes on growing from prompt to prompt; starting from its
      // present length keeps the pause between two prompts out of the samples.
      std::size_t before = provider.requests().size();
      StreamCall call(program.base_url() + "/session/" + session + "/message", "velmora",
                      program.password(), prompt_body());
      call.wait_end(std::chrono::seconds(120));
      auto seen = provider.requests();
      // Pairs each request with the next. At one request a turn, a prompt's 21 requests make 20
      // gaps, and five prompts 100 samples. Writing i + 1 < size, and not i < size - 1, keeps an
      // empty list from wrapping round to a huge bound.
      for (std::size_t i = before; i + 1 < seen.size(); ++i) {
        added.push_back(
            std::chrono::duration<double, std::milli>(seen[i + 1].received - seen[i].answered)
                .count());
      }
    }
    std::printf(
        "added time per tool round trip (read tool, %zu rounds): median %.2f ms, p90 %.2f ms\n",
        added.size(), percentile(added, 0.5), percentile(added, 0.9));
  }

  {
    // The same process has served the load, first-token and tool sections by now, so this is the
    // idle memory of a sidecar that has worked, not of one just started.
    std::printf("resident memory, idle: %ld KiB\n", rss_kib(program.pid()));
    FakeProvider provider;
    // Takes just the first piece of the stream and leaves out those that would finish the answer,
    // so the replies are still running when the memory is read.
    provider.reply_with({200, "text/event-stream", {openai_stream({"streaming"})[0]}, {}, true});
    connect(client, provider);
    constexpr int kStreams = 100;
    std::vector<std::string> sessions;
    sessions.reserve(kStreams);
    for (int i = 0; i < kStreams; ++i)
      sessions.push_back(client.post("/session", json::object()).body_json()["id"]);
    std::vector<std::unique_ptr<StreamCall>> calls;
    calls.reserve(sessions.size());
    for (const auto& id : sessions) {
      // Every call is started before the first is waited for, which is what makes the streams run
      // side by side. Each has a session of its own.
      calls.push_back(
          std::make_unique<StreamCall>(program.base_url() + "/session/" + id + "/message",
                                       "velmora", program.password(), prompt_body()));
    }
    int open = 0;
    for (auto& call : calls) {
      // Counts the streams that have shown a first delta. The memory is read after this loop, when
      // each call has either begun to stream or been given up, and the count tells how many the
      // figure stands for.
      open += call->wait_for([](const std::string& body) {
        return body.find("\"delta\"") != std::string::npos;
      })
                  ? 1
                  : 0;
    }
    std::printf("resident memory, %d concurrent streams (%d open): %ld KiB\n", kStreams, open,
                rss_kib(program.pid()));
    // The replies would not end by themselves, so each session is aborted first; waiting for the
    // calls before that would hold until the wait ran out.
    for (const auto& id : sessions) client.post("/session/" + id + "/abort", json::object());
    for (auto& call : calls) call->wait_end();
  }
  // Stopped before the two memory sections, so that one sidecar at a time is running.
  program.stop();
  large_prompts_memory();
  many_replies_memory();
  return 0;
}
