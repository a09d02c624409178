// Figures for the sidecar: start-up time, GET /session latency under concurrent keep-alive
// clients, the time to first token the sidecar adds over the provider, the time it adds per
// tool round trip, and resident memory: idle, with 100 streams, around large prompts and over
// 500 replies in one session.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/fake_provider.hpp"
#include "support/http_client.hpp"
#include "support/sidecar_process.hpp"

using namespace sidecar::testing;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double spawn_to_healthy(const std::filesystem::path& data_home) {
  auto start = Clock::now();
  SidecarProcess program({data_home});
  if (!program.wait_healthy()) return -1;
  double elapsed = ms_since(start);
  program.stop();
  return elapsed;
}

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

// Time to the first body byte of a streamed POST.
double first_byte_ms(const std::string& url, const std::string& user, const std::string& password,
                     const json& body, const std::function<bool(const std::string&)>& arrived) {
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
  long last = rss_kib(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long now = rss_kib(pid);
    if (now >= last) return now;
    last = now;
  }
  return last;
}

json text_body(std::string text) {
  return {{"agent", "build"},
          {"model", {{"providerID", "openai"}, {"modelID", "gpt-4o"}}},
          {"parts", {{{"type", "text"}, {"text", std::move(text)}}}}};
}

// Sends a prompt and reads its whole answer; the answer's status.
long prompt_to_end(SidecarProcess& program, const std::string& session, const json& body) {
  StreamCall call(program.base_url() + "/session/" + session + "/message", "velmora",
                  program.password(), body);
  call.wait_end(std::chrono::seconds(120));
  return call.status();
}

// Six prompts of 31 MiB (larger than a message may be) and then six of 10 MiB into one session
// each, every one answered by a short reply: resident memory after each six and once the work
// has ended.
void large_prompts_memory() {
  TempFolder data;
  SidecarProcess program({data.path()});
  if (!program.wait_healthy()) return;
  HttpClient client(program.base_url(), "velmora", program.password());
  FakeProvider provider;
  provider.reply_with(streamed(openai_stream({"ok"})));
  connect(client, provider);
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
    std::map<long, int> answers;
    long peak = 0;
    for (int i = 0; i < 6; ++i) {
      ++answers[prompt_to_end(program, session, text_body(std::string(batch.bytes, 'a' + i)))];
      peak = std::max(peak, rss_kib(program.pid()));
    }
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
  long before = settled_rss_kib(program.pid());
  std::string along;
  for (int index = 1; index <= kReplies; ++index) {
    std::string text = "## Change " + std::to_string(index) + "\n\n";
    while (text.size() < 700) {
      text += "The answer weighs two ways to do change " + std::to_string(index) +
              ", the files each touches and the tests that prove it. ";
    }
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += text.size() / 40 + 1) {
      pieces.push_back(text.substr(at, text.size() / 40 + 1));
    }
    provider.reply_with(streamed(openai_stream(pieces)));
    prompt_to_end(program, session,
                  text_body("Prompt " + std::to_string(index) + ": explain the next change."));
    client.get("/session/" + session + "/message");
    client.get("/session/" + session + "/workflow");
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

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::printf("sidecar benchmark\n");

  {
    std::vector<double> fresh;
    std::vector<double> existing;
    for (int i = 0; i < 5; ++i) {
      TempFolder data;
      fresh.push_back(spawn_to_healthy(data.path()));
      existing.push_back(spawn_to_healthy(data.path()));
    }
    std::printf("spawn to healthy, new database:      median %.1f ms (of %zu)\n",
                percentile(fresh, 0.5), fresh.size());
    std::printf("spawn to healthy, existing database: median %.1f ms (of %zu)\n",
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
      own.post("/session", {{"title", "s" + std::to_string(i)}}, {headers[i % headers.size()]});
    }
    std::vector<double> global;
    std::vector<double> one_folder;
    std::string folder_query = "/session?directory=" + (folders.path() / "p7").string();
    for (int r = 0; r < 50; ++r) {
      auto begin = Clock::now();
      auto listed = own.get("/experimental/session?limit=500");
      global.push_back(ms_since(begin));
      begin = Clock::now();
      own.get(folder_query);
      one_folder.push_back(ms_since(begin));
      if (listed.status != 200 || listed.body_json().size() != 500) return 1;
    }
    std::printf(
        "GET /experimental/session?limit=500 of 10000 sessions: p50 %.2f ms, p99 %.2f ms; "
        "GET /session of one folder (500 sessions): p50 %.2f ms\n",
        percentile(global, 0.5), percentile(global, 0.99), percentile(one_folder, 0.5));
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
    constexpr int kConnections = 64;
    constexpr int kRequests = 200;
    std::vector<std::vector<double>> samples(kConnections);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int c = 0; c < kConnections; ++c) {
      threads.emplace_back([&, c] {
        HttpClient own(program.base_url(), "velmora", program.password());
        for (int r = 0; r < kRequests; ++r) {
          auto begin = Clock::now();
          if (own.get("/session").status != 200) ++failures;
          samples[c].push_back(ms_since(begin));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    double total = ms_since(start);
    std::vector<double> all;
    for (auto& list : samples) all.insert(all.end(), list.begin(), list.end());
    std::printf(
        "GET /session (50 sessions), %d keep-alive connections x %d: p50 %.2f ms, p99 %.2f ms, "
        "%.0f req/s, %d failed\n",
        kConnections, kRequests, percentile(all, 0.5), percentile(all, 0.99),
        static_cast<double>(all.size()) / (total / 1000.0), failures.load());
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
        if (!stored.empty() && stored.back()["info"]["time"].contains("completed")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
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
      for (int r = 0; r < kRounds; ++r) {
        script.push_back(streamed(
            openai_tool_stream({{"c" + std::to_string(r), "read", {{"path", "notes.txt"}}}})));
      }
      script.push_back(streamed(openai_stream({"done"})));
      provider.script(std::move(script));
      std::size_t before = provider.requests().size();
      StreamCall call(program.base_url() + "/session/" + session + "/message", "velmora",
                      program.password(), prompt_body());
      call.wait_end(std::chrono::seconds(120));
      auto seen = provider.requests();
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
    std::printf("resident memory, idle: %ld KiB\n", rss_kib(program.pid()));
    FakeProvider provider;
    provider.reply_with({200, "text/event-stream", {openai_stream({"streaming"})[0]}, {}, true});
    connect(client, provider);
    constexpr int kStreams = 100;
    std::vector<std::string> sessions;
    for (int i = 0; i < kStreams; ++i)
      sessions.push_back(client.post("/session", json::object()).body_json()["id"]);
    std::vector<std::unique_ptr<StreamCall>> calls;
    for (const auto& id : sessions) {
      calls.push_back(
          std::make_unique<StreamCall>(program.base_url() + "/session/" + id + "/message",
                                       "velmora", program.password(), prompt_body()));
    }
    int open = 0;
    for (auto& call : calls) {
      open += call->wait_for([](const std::string& body) {
        return body.find("\"delta\"") != std::string::npos;
      })
                  ? 1
                  : 0;
    }
    std::printf("resident memory, %d concurrent streams (%d open): %ld KiB\n", kStreams, open,
                rss_kib(program.pid()));
    for (const auto& id : sessions) client.post("/session/" + id + "/abort", json::object());
    for (auto& call : calls) call->wait_end();
  }
  program.stop();
  large_prompts_memory();
  many_replies_memory();
  return 0;
}
