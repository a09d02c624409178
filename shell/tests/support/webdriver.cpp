/*
 * Drives a real browser window through WebKitWebDriver over HTTP on the loopback address. The
 * constructor picks a port, starts the driver as a BackgroundProcess, waits until it answers and
 * opens a session; the page methods then send their commands through request() under that
 * session's id. request() throws on transport failures and on text that is not JSON, but returns
 * the driver's own error replies like other answers, so callers check the shape of "value". Ending
 * the session comes before stopping the driver process.
 */
#include "webdriver.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "run_program.hpp"

namespace velmora::testing {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const Environment& environment,
                                     const std::filesystem::path& log) {
  SpawnLists lists(argv, environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output is appended, so a second process with the same log does not erase the first one's
  // lines.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the open above, since it copies the descriptor that stdout has at this point;
  // both streams then share one log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  int spawned = posix_spawn(&pid_, lists.program(), &actions, nullptr, lists.argv(), lists.envp());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv.front());
}

BackgroundProcess::~BackgroundProcess() {
  // A reaped pid may already belong to another process, and kill with 0 or a negative number would
  // signal a whole group.
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM leaves ten seconds for an orderly end. After SIGKILL the blocking waitpid collects the
  // process, so no zombie remains.
  if (!wait(std::chrono::seconds(10))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls without blocking, and looks at least once even with a limit of zero. A nullopt means that
// the process had not been collected by the deadline, and a caller may wait again.
std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // Follows the shell's convention for signals: an end by SIGTERM, 15, is reported as 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The port in the address is left at 0, so the system picks a free one; getsockname reads it back,
// and the socket is closed to let the driver bind it. Returns 0 when binding fails.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return 0;
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The condition is tested before the clock, so it runs at least once. A slow condition is not
// interrupted, so the total time can exceed the limit.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // curl treats a count other than the one it passed as a write error and aborts the transfer.
  return size * count;
}

}  // namespace

WebDriver::WebDriver(const std::string& binary, const std::vector<std::string>& args,
                     const Environment& environment, const std::filesystem::path& log_dir) {
  port_ = free_port();
  driver_.emplace(
      std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)},
      environment, log_dir / "webdriver.log");
  bool listening = wait_until([this] {
    try {
      // Until the driver listens, the connection is refused and request() throws; that counts as
      // "not yet" and not as a failure.
      return request("GET", "/status").contains("value");
    } catch (const std::exception&) {
      return false;
    }
  });
  if (!listening) throw std::runtime_error("WebKitWebDriver did not start");
  // The JSON library turns nested braces of name and value pairs into objects. The WebKitGTK
  // options name the program that the driver launches and its arguments.
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto created = request("POST", "/session", capabilities);
  // A refused session also arrives as valid JSON, so the missing id is what reveals it, and the
  // whole reply goes into the message.
  if (!created["value"].contains("sessionId")) {
    throw std::runtime_error("no WebDriver session: " + created.dump());
  }
  session_ = created["value"]["sessionId"];
}

// An exception leaving a destructor would end the test program, so a failed DELETE is dropped. The
// driver is still running here, as members are destroyed after this body.
WebDriver::~WebDriver() {
  try {
    end_session();
  } catch (const std::exception&) {
  }
}

void WebDriver::end_session() {
  if (session_.empty()) return;
  std::string session = std::move(session_);
  // Cleared before the request, so if the DELETE throws, the destructor does not send it a second
  // time. The explicit clear is needed because a moved-from string has no guaranteed content.
  session_.clear();
  request("DELETE", "/session/" + session);
}

nlohmann::json WebDriver::request(const std::string& method, const std::string& path,
                                  const nlohmann::json& body) {
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string answer;
  std::string payload = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps proxy settings from the environment from diverting requests meant for this machine.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // curl keeps the pointer and does not copy the text, so payload has to live until the transfer
  // is done.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // HTTP error statuses do not count as failures here; they come back as parsed JSON with the
  // driver's error in "value".
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("WebDriver answered " + answer);
  return parsed;
}

std::vector<std::string> WebDriver::window_handles() {
  auto answer = request("GET", "/session/" + session_ + "/window/handles");
  std::vector<std::string> handles;
  // In an error reply "value" is an object, which gives an empty list here.
  if (answer["value"].is_array()) {
    for (const auto& handle : answer["value"]) handles.push_back(handle);
  }
  return handles;
}

void WebDriver::switch_to(const std::string& handle) {
  request("POST", "/session/" + session_ + "/window", {{"handle", handle}});
}

std::string WebDriver::url() {
  auto answer = request("GET", "/session/" + session_ + "/url");
  return answer["value"].is_string() ? answer["value"].get<std::string>() : "";
}

bool WebDriver::switch_to_page(const std::string& page, bool exact,
                               std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        for (const auto& handle : window_handles()) {
          // The driver reports the address of the current window, so each one must be selected
          // before it can be asked. On a match that window stays selected for the calls that
          // follow.
          switch_to(handle);
          std::string shown = url();
          if (exact ? shown == page : shown.rfind(page, 0) == 0) return true;
        }
        return false;
      },
      limit);
}

nlohmann::json WebDriver::run(const std::string& body) {
  // The driver passes its completion callback as the last argument. The body runs inside an async
  // function, so it may use await, and what it returns becomes the result. The newline after it
  // keeps a trailing line comment from swallowing the closing brackets. A thrown Error("no")
  // arrives as {"thrown": "Error: no"}.
  std::string script = "const done = arguments[arguments.length - 1];\n(async () => {\n" + body +
                       "\n})().then(done, (error) => done({thrown: String(error)}));";
  auto answer = request("POST", "/session/" + session_ + "/execute/async",
                        {{"script", script}, {"args", nlohmann::json::array()}});
  return answer["value"];
}

nlohmann::json WebDriver::set_window_rect(int x, int y, int width, int height) {
  return request("POST", "/session/" + session_ + "/window/rect",
                 {{"x", x}, {"y", y}, {"width", width}, {"height", height}});
}

void WebDriver::press_with_control(const std::string& key) {
  const std::string control = "\xEE\x80\x89";  // U+E009, the Control key
  // Control goes down first and comes up last, so the page sees the key pressed while Control is
  // held.
  nlohmann::json keys = {{"type", "key"},
                         {"id", "keyboard"},
                         {"actions",
                          {{{"type", "keyDown"}, {"value", control}},
                           {{"type", "keyDown"}, {"value", key}},
                           {{"type", "keyUp"}, {"value", key}},
                           {{"type", "keyUp"}, {"value", control}}}}};
  request("POST", "/session/" + session_ + "/actions", {{"actions", {keys}}});
  // Releases whatever the driver still holds as pressed, so that no key state carries over into
  // later input.
  request("DELETE", "/session/" + session_ + "/actions");
}

}  // namespace velmora::testing
