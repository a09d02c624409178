// The route table: "/session/:id/message" style patterns, matched segment by segment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace sidecar::http {

inline constexpr std::size_t kDefaultBodyLimit = 1 << 20;

class Router {
 public:
  void add(bhttp::verb method, std::string_view pattern, Handler handler,
           std::size_t body_limit = kDefaultBodyLimit);

  struct Match {
    const Handler* handler = nullptr;
    std::size_t body_limit = kDefaultBodyLimit;
    std::map<std::string, std::string> params;
    bool path_known = false;  // some route has this path, with another method
  };

  Match find(bhttp::verb method, std::string_view path) const;

  // WebSocket endpoints, reached by a GET upgrade request (http/websocket.hpp).
  void add_websocket(std::string_view pattern, UpgradeHandler handler);
  const UpgradeHandler* find_websocket(std::string_view path,
                                       std::map<std::string, std::string>& params) const;

 private:
  struct Route {
    bhttp::verb method;
    std::vector<std::string> segments;  // ":name" captures one segment
    Handler handler;
    std::size_t body_limit;
  };
  struct SocketRoute {
    std::vector<std::string> segments;
    UpgradeHandler handler;
  };
  std::vector<Route> routes_;
  std::vector<SocketRoute> sockets_;
};

// Percent-decoding; `plus_is_space` for query strings.
std::string percent_decode(std::string_view text, bool plus_is_space = false);
std::map<std::string, std::string> parse_query(std::string_view query);
// The working directory a request names: the header (percent-encoded UTF-8 when it holds a
// "%", else raw UTF-8 or Latin-1) or, else, the query parameter.
std::optional<std::string> request_directory(const Request& request,
                                             const std::map<std::string, std::string>& query);
bool valid_utf8(std::string_view text);

}  // namespace sidecar::http
