// A small HTTP/1.1 server on loopback for the fakes of outside services: one thread per
// connection, each request answered by a handler, which may also stream its body in chunks
// (server-sent events) or hold the request (a long poll). A fake that holds requests wakes them
// before the server is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace sidecar::testing {

struct FakeRequest {
  std::string method;
  std::string target;
  std::string path;
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  nlohmann::json body_json() const { return nlohmann::json::parse(body, nullptr, false); }
  // The body as application/x-www-form-urlencoded fields.
  std::map<std::string, std::string> form() const;
  std::string header(const std::string& name) const;
};

struct FakeResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is sent in chunks: `write` returns false once the client is gone.
  std::function<void(const std::function<bool(const std::string&)>& write)> stream;

  static FakeResponse json(int status, const nlohmann::json& body) {
    return FakeResponse{status, "application/json", {}, body.dump(), {}};
  }
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// Percent-decoding of a query component ('+' is a blank).
std::string url_decode(const std::string& text);
std::map<std::string, std::string> parse_query_string(const std::string& text);

}  // namespace sidecar::testing
