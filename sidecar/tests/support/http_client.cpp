/*
 * Sends HTTP requests with libcurl in two ways. HttpClient blocks until the whole response is
 * there and reuses one handle. StreamCall runs its transfer on a thread of its own and appends the
 * body as it arrives, so a test can wait for part of a stream or break it off; a mutex and a
 * condition variable connect the two sides. The last two functions read the events out of such a
 * body, finished or not.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace sidecar::testing {
namespace {

struct Collected {
  std::string body;
  Response* response;
};

// Returns the full size, since libcurl takes any other count as a failed write and aborts the
// transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Collected*>(user)->body.append(data, size * count);
  return size * count;
}

// libcurl hands over one header line at a time, status lines included.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A status line starts a new response, so headers of an interim one before it are dropped. From
  // "HTTP/1.1 404 Not Found" the text after the second space, "Not Found", becomes the reason.
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();
    auto first = line.find(' ');
    auto second = line.find(' ', first + 1);
    response->reason = second == std::string::npos ? "" : line.substr(second + 1);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Only the first colon splits, so a value may hold more of them. A repeated header keeps its
    // last value.
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response->headers[name] = value;
  }
  return size * count;
}

}  // namespace

HttpClient::HttpClient(std::string base_url, std::string user, std::string password)
    : base_url_(std::move(base_url)),
      user_(std::move(user)),
      password_(std::move(password)),
      curl_(curl_easy_init()) {}

HttpClient::~HttpClient() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// Returns a Response in every case: a failed transfer is told by its error text, while an HTTP
// status such as 404 is a normal result.
Response HttpClient::request(const std::string& method, const std::string& path,
                             const std::string& body, const Headers& headers) {
  auto* curl = static_cast<CURL*>(curl_);
  // Clears the options of the previous call, such as its method and body, but keeps open
  // connections for reuse.
  curl_easy_reset(curl);
  Response response;
  Collected collected{{}, &response};
  std::string url = base_url_ + path;
  curl_slist* list = nullptr;
  bool has_type = false;
  for (const auto& header : headers) {
    list = curl_slist_append(list, header.c_str());
    // The match is by exact case: a caller's own type must be spelled this way to replace the JSON
    // default.
    has_type = has_type || header.rfind("Content-Type:", 0) == 0;
  }
  if (!has_type && !body.empty()) list = curl_slist_append(list, "Content-Type: application/json");
  // A header with nothing after the colon is removed, so libcurl does not pause for a 100 Continue
  // before a large body.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // The custom method changes only the word that is sent. Without this option libcurl would wait
  // for a body that a HEAD response never has.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // POST and PATCH go out with a body even when it is empty, so they carry a length of zero.
  if (!body.empty() || method == "POST" || method == "PATCH") {
    // libcurl does not copy this data; body outlives the transfer. The explicit size lets it hold
    // zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (!user_.empty() || !password_.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  // Goes straight to the server even where the environment names a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  if (!ca_file_.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    // Turns off the default certificate directory, so that the given file alone decides.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // The prefix makes libcurl read the value as a host name or address and never as the name of a
  // network interface.
  std::string interface = "host!" + source_;
  if (!source_.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, interface.c_str());
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) response.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(collected.body);
  // libcurl only borrows the list, so it is freed after the transfer.
  curl_slist_free_all(list);
  return response;
}

namespace {

// Points into the StreamCall, whose destructor joins the thread before these members go away.
struct StreamState {
  std::mutex* mutex;
  std::condition_variable* changed;
  std::string* body;
  bool* closing;
};

std::size_t stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<StreamState*>(user);
  std::lock_guard lock(*state->mutex);
  if (*state->closing) return 0;  // ends the transfer
  state->body->append(data, size * count);
  state->changed->notify_all();
  return size * count;
}

// A result other than zero aborts the transfer. libcurl calls this also while no data comes, so
// close() takes effect on a silent stream too.
int stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<StreamState*>(user);
  std::lock_guard lock(*state->mutex);
  return *state->closing ? 1 : 0;
}

}  // namespace

// The thread works on its own copies of the arguments, so the caller's may go away at once. Only
// the members are shared with it.
StreamCall::StreamCall(const std::string& url, const std::string& user, const std::string& password,
                       const json& body, Headers headers) {
  thread_ =
      std::thread([this, url, user, password, text = body.dump(), headers = std::move(headers)] {
        CURL* curl = curl_easy_init();
        StreamState state{&mutex_, &changed_, &body_, &closing_};
        curl_slist* list = nullptr;
        for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
        list = curl_slist_append(list, "Content-Type: application/json");
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, stream_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
        // Without this libcurl never calls the progress function.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stream_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
        // The result is not looked at: a transfer broken off by close() ends with an error, and
        // ended_ is set either way.
        curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        {
          std::lock_guard lock(mutex_);
          // Status and type are stored only at the end, so call wait_end before reading them.
          status_ = status;
          // The pointer belongs to the handle and is null without such a header; it is copied
          // before the handle is freed.
          content_type_ = type ? type : "";
          ended_ = true;
        }
        changed_.notify_all();
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
      });
}

// Joins but does not ask the transfer to stop. For a stream that does not end by itself call
// close() first, or this waits up to the 120 seconds set above.
StreamCall::~StreamCall() {
  if (thread_.joinable()) thread_.join();
}

// Stops waiting when the stream ends, then asks done once more, so an ended stream without the
// wanted text gives false early. done runs with the mutex held and must not call methods of this
// object.
bool StreamCall::wait_for(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(body_) || ended_; }) && done(body_);
}

bool StreamCall::wait_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return ended_; });
}

std::string StreamCall::body() {
  std::lock_guard lock(mutex_);
  return body_;
}

long StreamCall::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string StreamCall::content_type() {
  std::lock_guard lock(mutex_);
  return content_type_;
}

// Only sets the flag and returns; the next callback on the transfer thread ends the transfer. Use
// wait_end to see it finished.
void StreamCall::close() {
  std::lock_guard lock(mutex_);
  closing_ = true;
}

std::vector<json> data_lines(const std::string& body) {
  std::vector<json> out;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    // A last line without its newline may still be growing and is left out, which makes this
    // usable on a partial body.
    if (end == std::string::npos) break;
    std::string line = body.substr(start, end - start);
    start = end + 1;
    if (line.rfind("data: ", 0) != 0) continue;
    // Parses without exceptions, so a line such as [DONE] is skipped.
    json parsed = json::parse(line.substr(6), nullptr, false);
    if (!parsed.is_discarded()) out.push_back(std::move(parsed));
  }
  return out;
}

// Joins the text of three event shapes, and the first that fits an event is used. {"delta":"Hel"}
// followed by {"text":"lo"} gives "Hello"; other events add nothing.
std::string reply_text(const std::string& body) {
  std::string text;
  for (const auto& line : data_lines(body)) {
    if (!line.is_object()) continue;
    if (line.contains("text") && line["text"].is_string()) {
      text += line["text"].get<std::string>();
    } else if (line.contains("delta") && line["delta"].is_string()) {
      text += line["delta"].get<std::string>();
    } else if (line.contains("part") && line["part"].is_object() && line["part"].contains("text") &&
               line["part"]["text"].is_string()) {
      text += line["part"]["text"].get<std::string>();
    }
  }
  return text;
}

}  // namespace sidecar::testing
