// The request fuzzer: starts velmora-cli with a data folder, home, PATH and (when it may) a
// network of its own, sends it random and mutated requests over real TCP from a few
// connections at once for a while, then checks that it still answers /global/health and stops
// cleanly. Every input comes from the seed it prints, so a failure can be replayed.
//
//   request_fuzzer [--seconds N] [--seed S] [--workers N]
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "fuzz/corpus.hpp"
#include "fuzz/wire.hpp"
#include "http/guard.hpp"
#include "support/fake_provider.hpp"
#include "support/fake_telegram.hpp"
#include "support/netns.hpp"
#include "support/sidecar_process.hpp"

namespace sidecar::fuzz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SidecarProcess;

// The programs the fuzzed sidecar may start by name: nothing that changes the machine.
constexpr const char* kPrograms[] = {"git",  "echo",  "printf", "cat",
                                     "true", "false", "sleep",  "env"};

// `seeded` tells a given seed of 0 apart from none, in which case a random one is drawn.
struct Options {
  int seconds = 60;
  std::uint64_t seed = 0;
  bool seeded = false;
  int workers = 6;
};

// Bytes as they can be printed: other bytes as \xNN, cut after `limit`.
std::string printable(std::string_view bytes, std::size_t limit = 400) {
  // The loop reads unsigned chars, so a byte such as 0xff prints as \xff and not as a
  // sign-extended number. A backslash is escaped too, which keeps real ones distinct from the
  // escapes.
  std::string out;
  for (unsigned char c : bytes.substr(0, limit)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Gives the exit code, or -1 when the command did not exit normally, for instance because a signal
// ended it.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the workers share: where the sidecar is, what they sent last, the figures.
struct Shared {
  Corpus& corpus;
  SidecarProcess& sidecar;
  std::chrono::steady_clock::time_point deadline;
  // Set by the first worker that finds the process gone; the others see it before their next case
  // and stop.
  std::atomic<bool> died{false};
  std::atomic<long> cases{0};
  // Guards the maps and lists below, and also the check in one_case whether the sidecar still
  // runs.
  std::mutex mutex;
  std::map<std::string, long> by_kind;
  std::map<int, long> by_status;
  std::vector<std::string> server_errors;  // samples of 5xx answers
  std::vector<std::string> last;           // each worker's last input
};

// One thread's share of the run. The generator belongs to the worker and needs no lock, while the
// figures and the corpus are shared. Each case opens its own connection, so a broken stream does
// not spoil the next case.
class Worker {
 public:
  Worker(Shared& shared, std::size_t index, std::uint64_t seed)
      : shared_(shared), index_(index), rng_(seed) {}

  // Time and death are checked between cases only, so a case that has begun still finishes after
  // the deadline.
  void run() {
    while (std::chrono::steady_clock::now() < shared_.deadline && !shared_.died) one_case();
  }

 private:
  // Called before the bytes are sent: if they bring the sidecar down, they are already in the
  // report. A worker keeps just its latest input, in its own slot.
  void remember(const std::string& kind, const std::string& bytes) {
    std::lock_guard lock(shared_.mutex);
    shared_.last[index_] = kind + ": " + printable(bytes);
    ++shared_.by_kind[kind];
  }

  void count(const Answer& answer, const std::string& bytes) {
    std::lock_guard lock(shared_.mutex);
    ++shared_.by_status[answer.status];
    // Every status is counted, but 502 and 503 are not sampled as server errors. The cap of 12
    // keeps the final report short.
    if (answer.status >= 500 && answer.status != 502 && answer.status != 503 &&
        shared_.server_errors.size() < 12) {
      shared_.server_errors.push_back(std::to_string(answer.status) + " " +
                                      printable(answer.body, 200) + " <- " + printable(bytes, 300));
    }
  }

  // Sends in one to three pieces, so the server also meets requests that arrive in parts.
  bool send_in_pieces(Wire& wire, const std::string& bytes) {
    std::size_t pieces = 1 + pick(rng_, 3);
    std::size_t at = 0;
    for (std::size_t i = 1; i <= pieces; ++i) {
      // The last piece takes whatever is left, so nothing is lost. With 100 bytes and a first cut
      // at 30, the second piece has 0 to 70 bytes; an empty piece is possible.
      std::size_t end = i == pieces ? bytes.size() : at + pick(rng_, bytes.size() - at + 1);
      if (!wire.send(std::string_view(bytes).substr(at, end - at))) return false;
      at = end;
      if (i < pieces) std::this_thread::sleep_for(std::chrono::milliseconds(pick(rng_, 4)));
    }
    return true;
  }

  // Draws until a request comes up that leaves the project's files alone. Changed bytes could make
  // a write or delete name something else, so the cases that damage requests take theirs from
  // here.
  Made request_without_file_changes() {
    for (;;) {
      Made made = shared_.corpus.next(rng_);
      if (!made.changes_files) return made;
    }
  }

  void one_case() {
    ++shared_.cases;
    auto wire = Wire::open(shared_.corpus.setting().port);
    // A refused connection need not mean a dead sidecar, so the process itself is asked. If it
    // still runs, the worker pauses, outside the lock, and goes on to another case.
    if (!wire) {
      {
        std::lock_guard lock(shared_.mutex);  // the process is reaped by one thread at a time
        if (!shared_.sidecar.running()) shared_.died = true;
      }
      std::this_thread::sleep_for(10ms);
      return;
    }
    // Shares out of 100: 40 valid, 8 chunked, 14 with mutated bytes, 12 with malformed heads, 5
    // with malformed chunks, 11 WebSocket, 5 pipelined and 5 cut short.
    std::size_t roll = pick(rng_, 100);
    if (roll < 40) {
      Made made = shared_.corpus.next(rng_);
      exchange(*wire, "valid " + made.family, serialize(made.request, rng_), 3s, 0.1);
    } else if (roll < 48) {
      Made made = shared_.corpus.next(rng_);
      // The flag makes serialize send the same body in chunks in place of a Content-Length.
      made.request.chunked = true;
      exchange(*wire, "chunked", serialize(made.request, rng_), 3s, 0.1);
    } else if (roll < 62) {
      Made made = request_without_file_changes();
      // Broken requests get a shorter limit and a higher chance of an early end than valid ones,
      // as many would otherwise hold the worker for the full time.
      exchange(*wire, "mutated bytes", mutate_bytes(serialize(made.request, rng_), rng_), 1s, 0.6);
    } else if (roll < 74) {
      exchange(*wire, "malformed head", malformed(request_without_file_changes().request, rng_), 1s,
               0.6);
    } else if (roll < 79) {
      exchange(*wire, "malformed chunks", bad_chunked(request_without_file_changes().request, rng_),
               1s, 0.6);
    } else if (roll < 90) {
      websocket(*wire);
    } else if (roll < 95) {
      pipelined(*wire);
    } else {
      Made made = shared_.corpus.next(rng_);
      std::string bytes = serialize(made.request, rng_);
      // Keeps 0 to size - 1 bytes, so at least the last one is missing. No answer is awaited.
      bytes.resize(pick(rng_, bytes.size()));
      remember("cut short", bytes);
      wire->send(bytes);
      if (chance(rng_, 0.5)) wire->reset();
    }
  }

  // Sends, then now and then ends the stream, so that a server waiting for more of a broken
  // request meets its end instead of the time limit.
  void exchange(Wire& wire, const std::string& kind, const std::string& bytes,
                std::chrono::milliseconds limit, double end_chance) {
    remember(kind, bytes);
    send_in_pieces(wire, bytes);
    if (chance(rng_, end_chance)) wire.end_sending();
    Answer answer = wire.read_answer(limit);
    count(answer, bytes);
    // Answers of every kind are searched for ids, including those to broken requests, since the
    // server may have accepted them.
    shared_.corpus.learn(answer.body);
    if (chance(rng_, 0.2)) wire.reset();
  }

  void pipelined(Wire& wire) {
    std::string bytes;
    // Two to five requests go out back to back on one connection, before any answer is read.
    std::size_t count_sent = 2 + pick(rng_, 4);
    for (std::size_t i = 0; i < count_sent; ++i)
      bytes += serialize(request_without_file_changes().request, rng_);
    remember("pipelined", bytes);
    send_in_pieces(wire, bytes);
    for (std::size_t i = 0; i < count_sent; ++i) {
      Answer answer = wire.read_answer(2s);
      count(answer, bytes);
      shared_.corpus.learn(answer.body);
      // Once the stream is closed or an answer is incomplete, the start of the next one can't be
      // found, so the remaining answers are given up.
      if (answer.closed || !answer.complete) break;
    }
  }

  void websocket(Wire& wire) {
    // A terminal to connect to, now and then a fresh one.
    if (chance(rng_, 0.3)) {
      Request create;
      create.method = "POST";
      create.target = "/pty";
      create.headers = shared_.corpus.headers(rng_, true);
      create.body = R"({"title":"fuzz"})";
      // Uses a second connection, because `wire` has to stay unused for the upgrade. The answer is
      // learned first, so that the upgrade below may pick the new terminal.
      auto other = Wire::open(shared_.corpus.setting().port);
      if (other) {
        other->send(serialize(create, rng_));
        shared_.corpus.learn(other->read_answer(2s).body);
      }
    }
    Request upgrade = shared_.corpus.upgrade(rng_);
    std::string bytes =
        chance(rng_, 0.1) ? mutate_bytes(serialize(upgrade, rng_), rng_) : serialize(upgrade, rng_);
    remember("websocket", bytes);
    wire.send(bytes);
    Answer answer = wire.read_answer(2s);
    count(answer, bytes);
    // Only status 101 switches the connection to WebSocket; after any other answer, frames would
    // be read as HTTP.
    if (answer.status != 101) return;
    std::string frames = ws_frames(rng_);
    remember("websocket frames", frames);
    wire.send(frames);
    // Gives the server 50 to 349 ms to react to the frames and to send output while they are
    // handled.
    wire.read_for(std::chrono::milliseconds(50 + pick(rng_, 300)));
    // Half of the connections end with a proper close frame, a quarter with a reset, and the rest
    // with neither.
    if (chance(rng_, 0.5)) {
      wire.send(ws_frame(rng_, 8, std::string("\x03\xe8", 2)));
      wire.read_for(200ms);
    } else if (chance(rng_, 0.5)) {
      wire.reset();
    }
  }

  Shared& shared_;
  std::size_t index_;
  Rng rng_;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value, so a last argument without one leads to the usage text, even if
    // its name is known.
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    if (arg == "--seconds") {
      // Text that is not a number counts as 0, which makes a run that sets everything up but sends
      // no fuzzed input.
      options.seconds = std::atoi(value.c_str());
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value.c_str(), nullptr, 10);
      options.seeded = true;
    } else if (arg == "--workers") {
      options.workers = std::max(1, std::atoi(value.c_str()));
    } else {
      return std::nullopt;
    }
  }
  // Two 32-bit draws fill the low and the high half of the 64-bit seed.
  if (!options.seeded)
    options.seed = std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
  return options;
}

// A project folder under git, a configuration with a watcher and a host, a home whose login
// shell does nothing, and a PATH of harmless programs only.
void prepare(const fs::path& root) {
  for (const char* name : {"data", "config/velmora", "home", "project", "backups", "bin"})
    fs::create_directories(root / name);
  std::ofstream(root / "outside.txt") << "not the project's\n";
  // Terminals run the user's login shell, which would run what the fuzzer types as commands:
  // its profile hands the terminal to cat at once.
  for (const char* profile : {".bash_profile", ".profile"})
    std::ofstream(root / "home" / profile) << "exec cat\n";
  std::ofstream(root / "project" / "notes.txt") << "first line\n";
  std::string project = (root / "project").string();
  // The identity is passed on the command line, so the commit does not depend on the machine's git
  // configuration. The commit is empty and notes.txt is not added, so the repository has a first
  // commit and an untracked file.
  run("git -C '" + project + "' init -q && git -C '" + project +
      "' -c user.name=fuzz -c user.email=fuzz@localhost commit -q --allow-empty -m start");
  // Lies under the folder that fuzz passes as XDG_CONFIG_HOME. The host uses the reserved .invalid
  // domain, which does not resolve in public DNS.
  std::ofstream(root / "config" / "velmora" / "velmora.json")
      << json{{"watchers",
               {{{"id", "notes"},
                 {"description", "Notes"},
                 {"path", project + "/watched.txt"},
                 {"prompt", "Look"}}}},
              {"hosts", {{{"name", "box"}, {"host", "box.invalid"}, {"user", "fuzz"}}}}}
             .dump();
  // Links the first executable match of each name. A program found in neither folder is left out,
  // and the run goes on without it.
  for (const char* program : kPrograms) {
    std::string found;
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
      if (::access((std::string(folder) + program).c_str(), X_OK) == 0) {
        found = std::string(folder) + program;
        break;
      }
    }
    if (!found.empty()) fs::create_symlink(found, root / "bin" / program);
  }
}

int fuzz(const Options& options) {
  // Printed and flushed before anything can fail, so the seed is known however the run ends.
  std::cout << "request_fuzzer: seed " << options.seed << " (replay: request_fuzzer --seed "
            << options.seed << " --seconds " << options.seconds << ")" << std::endl;
  // A network of our own keeps every request the sidecar makes on this machine and lets the
  // remote listener open on a private address; without one, proxies that lead nowhere do.
  std::unique_ptr<testing::NetworkNamespace> network;
  // Comes before the fakes and the sidecar are created, as a process gets its network namespace
  // from the thread that starts it. The result holds either the namespace or the reason there is
  // none.
  auto entered = testing::NetworkNamespace::enter({"10.213.0.2/24"});
  if (auto* made = std::get_if<std::unique_ptr<testing::NetworkNamespace>>(&entered)) {
    network = std::move(*made);
  } else {
    std::cout << "request_fuzzer: no network of its own (" << std::get<std::string>(entered)
              << "); remote access is left out" << std::endl;
  }

  // Declared before the fakes and the sidecar, so it is destroyed after them and the folders
  // outlast the process that uses them.
  testing::TempFolder root;
  prepare(root.path());
  testing::FakeProvider provider;
  provider.reply_with(testing::streamed(testing::openai_stream({"Fuzzed ", "reply."})));
  testing::FakeTelegram telegram;

  SidecarProcess::Options sidecar_options;
  sidecar_options.data_home = root.path() / "data";
  sidecar_options.log_level = "ERROR";
  sidecar_options.env = {{"HOME", (root.path() / "home").string()},
                         {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                         {"PATH", (root.path() / "bin").string()},
                         {"SHELL", "/bin/cat"},
                         {"VELMORA_EXEC_TIMEOUT_MS", "3000"}};
  // The proxy variables steer outgoing requests to a loopback port, while NO_PROXY keeps the fake
  // provider and the fake Bot API directly reachable.
  if (!network) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      sidecar_options.env[name] = "http://127.0.0.1:9";
    sidecar_options.env["NO_PROXY"] = "127.0.0.1,localhost";
  }
  SidecarProcess sidecar(sidecar_options);
  if (!sidecar.wait_healthy(60s)) {
    std::cerr << "request_fuzzer: the sidecar did not start\n" << sidecar.all_stderr();
    return 1;
  }

  Setting setting;
  setting.port = sidecar.port();
  setting.user = "velmora";
  setting.password = sidecar.password();
  // Resolves symbolic links, so requests name the folder by its real path even if the temporary
  // folder is reached through a link.
  setting.project = fs::canonical(root.path() / "project").string();
  setting.backups = fs::canonical(root.path() / "backups").string();
  setting.provider_url = provider.base_url();
  setting.telegram_url = telegram.base_url();
  setting.mcp_program = VELMORA_FAKE_MCP_STDIO;
  setting.closed_url = "http://127.0.0.1:" + std::to_string(testing::free_port());
  // Requests may open the remote listener only when the run has a network of its own.
  setting.remote = network != nullptr;
  Corpus corpus(setting);

  // Used by this thread alone, for the configuration and the health probes, so neither takes draws
  // from a worker.
  Rng setup_rng(options.seed);
  auto wire = Wire::open(setting.port);
  Answer configured;
  if (wire && wire->send(serialize(corpus.configure(), setup_rng)))
    configured = wire->read_answer(10s);
  // Without the configuration the providers, MCP and Telegram would not be set up, so the run
  // stops here instead of fuzzing a half-configured sidecar.
  if (configured.status != 200) {
    std::cerr << "request_fuzzer: the configuration was refused: " << configured.status << " "
              << configured.body << std::endl;
    return 1;
  }

  // The time starts counting here, so --seconds covers the fuzzing and not the start or the
  // configuration.
  Shared shared{corpus, sidecar,
                std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds)};
  // Sized before any thread starts, because each worker writes to its slot by index.
  shared.last.resize(static_cast<std::size_t>(options.workers));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(options.workers));
  for (int i = 0; i < options.workers; ++i) {
    // Takes i by value, since the loop changes it while the thread may not have read it yet.
    threads.emplace_back([&shared, i, &options] {
      // Each worker gets its own seed. The factor i + 1 is never 0, so worker 0 does not repeat
      // the draws of setup_rng, and unsigned overflow just wraps around.
      Worker(shared, static_cast<std::size_t>(i), options.seed + 0x9e3779b97f4a7c15ull * (i + 1))
          .run();
    });
  }
  // After this no other thread touches the figures, so they are read below without the lock.
  for (auto& thread : threads) thread.join();

  std::cout << "request_fuzzer: " << shared.cases << " inputs;";
  for (const auto& [kind, count] : shared.by_kind) std::cout << " " << kind << " " << count << ",";
  std::cout << "\nrequest_fuzzer: answers by status:";
  for (const auto& [status, count] : shared.by_status) std::cout << " " << status << ": " << count;
  std::cout << std::endl;
  for (const auto& sample : shared.server_errors) std::cout << "  server error: " << sample << "\n";

  bool healthy = false;
  // Allows up to 50 attempts with 200 ms between them, because a sidecar still busy with the last
  // inputs may need a while. The loop ends early if the process is gone.
  for (int attempt = 0; attempt < 50 && !healthy && sidecar.running(); ++attempt) {
    Request health;
    health.method = "GET";
    health.target = "/global/health";
    // Built by hand with the right Host and credentials; the corpus gets them only mostly right,
    // and a refusal would look like a failure here.
    health.headers = {
        {"Host", "127.0.0.1:" + std::to_string(setting.port)},
        {"Authorization", "Basic " + http::base64_encode("velmora:" + setting.password)}};
    if (auto probe = Wire::open(setting.port); probe && probe->send(serialize(health, setup_rng))) {
      healthy = probe->read_answer(5s).status == 200;
    }
    if (!healthy) std::this_thread::sleep_for(200ms);
  }
  // Noted before the stop, which ends the process, so that an earlier death can be told apart from
  // a bad exit.
  bool running = sidecar.running();
  int status = running ? sidecar.stop() : -1;
  // Read after the stop, so that it also covers what a sanitizer writes when the process exits.
  auto report = testing::sanitizer_report(sidecar.all_stderr());
  if (healthy && status == 0 && !report) {
    std::cout << "request_fuzzer: the sidecar answered /global/health and stopped cleanly"
              << std::endl;
    return 0;
  }
  // Names one cause, in order: an early end comes before a missing answer, that before a sanitizer
  // report, and the exit status comes last.
  std::cerr << "request_fuzzer: FAILED with seed " << options.seed << ": "
            << (!running   ? "the sidecar ended during the run"
                : !healthy ? "the sidecar no longer answers /global/health"
                : report   ? "the sidecar reported:\n" + *report
                           : "the sidecar stopped with status " + std::to_string(status))
            << "\nthe last inputs:\n";
  // One entry per worker, as any of the inputs in flight together may have caused the failure.
  for (const auto& last : shared.last) std::cerr << "  " << last << "\n";
  std::string errors = sidecar.all_stderr();
  std::cerr << "its last output:\n"
            << errors.substr(errors.size() > 8000 ? errors.size() - 8000 : 0);
  return 1;
}

}  // namespace
}  // namespace sidecar::fuzz

// Exits with 0 when the sidecar passed, 1 when the setup or the checks failed, and 2 for wrong
// arguments.
int main(int argc, char** argv) {
  auto options = sidecar::fuzz::parse(argc, argv);
  if (!options) {
    std::cerr << "usage: request_fuzzer [--seconds N] [--seed S] [--workers N]\n";
    return 2;
  }
  return sidecar::fuzz::fuzz(*options);
}
