// A libcurl client for the tests: plain requests, and a streamed request read on its own
// thread so a test can watch the body arrive and act in the middle of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace sidecar::testing {

using json = nlohmann::json;

struct Response {
  long status = 0;  // 0: no answer
  std::string reason;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // transport error

  json body_json() const { return json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

using Headers = std::vector<std::string>;  // "Name: value"

class HttpClient {
 public:
  // Empty user and password: no Authorization header.
  HttpClient(std::string base_url, std::string user, std::string password);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;

  Response request(const std::string& method, const std::string& path, const std::string& body = {},
                   const Headers& headers = {});
  Response get(const std::string& path, const Headers& headers = {}) {
    return request("GET", path, {}, headers);
  }
  Response post(const std::string& path, const json& body, const Headers& headers = {}) {
    return request("POST", path, body.dump(), headers);
  }
  Response patch(const std::string& path, const json& body, const Headers& headers = {}) {
    return request("PATCH", path, body.dump(), headers);
  }
  Response del(const std::string& path, const Headers& headers = {}) {
    return request("DELETE", path, {}, headers);
  }
  // How long a request may take, connecting included; a minute unless set.
  void set_timeout(std::chrono::milliseconds limit) { timeout_ = limit; }
  // For https: the certificate to trust, the only one (the system's are not used).
  void set_ca_file(std::string file) { ca_file_ = std::move(file); }
  // The local address to send from; the system's choice unless set.
  void set_source(std::string address) { source_ = std::move(address); }

 private:
  std::string base_url_;
  std::string user_;
  std::string password_;
  std::chrono::milliseconds timeout_ = std::chrono::minutes(1);
  std::string ca_file_;
  std::string source_;
  void* curl_;  // one handle, so the connection is kept alive between requests
};

// POSTs a JSON body and reads the answer as it streams.
class StreamCall {
 public:
  StreamCall(const std::string& url, const std::string& user, const std::string& password,
             const json& body, Headers headers = {});
  ~StreamCall();  // waits for the request to end

  // Waits until `done` holds for the body so far, or the request ended; true when it held.
  bool wait_for(const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool wait_end(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string body();
  long status();
  std::string content_type();
  // Ends the request from the client's side.
  void close();

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string body_;
  long status_ = 0;
  std::string content_type_;
  bool ended_ = false;
  bool closing_ = false;
};

// The "data: " lines of an event stream, parsed.
std::vector<json> data_lines(const std::string& body);
// The reply text the interface would show: text, else delta, else part.text of each line.
std::string reply_text(const std::string& body);

}  // namespace sidecar::testing
