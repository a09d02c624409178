// The requests the fuzzer starts from: a valid one of every route family, with the ids of
// sessions, terminals, tasks and devices it learned from earlier answers, its body mutated
// now and then, its credentials, Host and Origin mostly right.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/mutate.hpp"

namespace sidecar::fuzz {

// Where the fuzzed sidecar and its peers are.
struct Setting {
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string project;       // a git work tree, the folder every request names
  std::string backups;       // an empty folder for backups
  std::string provider_url;  // the fake model provider's base URL
  std::string telegram_url;  // the fake Bot API
  std::string mcp_program;   // the fake stdio MCP server
  std::string closed_url;    // http://127.0.0.1:<a port nobody listens on>
  bool remote = false;       // /rc/start may open its listener (in a network of our own)
};

struct Made {
  std::string family;  // the route's first path segment, for the figures
  Request request;
  bool changes_files = false;  // writes or deletes in the project: never byte-mutated
};

class Corpus {
 public:
  explicit Corpus(Setting setting);

  // A request of a random route family, filled in and maybe mutated.
  Made next(Rng& rng);
  // The well-formed request that sets up the fuzzed sidecar: providers, MCP, Telegram.
  Request configure() const;
  // A WebSocket upgrade to a terminal (a known one, mostly), credentials mostly right.
  Request upgrade(Rng& rng);
  // Takes the ids an answer names, for later requests.
  void learn(const std::string& body);
  // The usual headers of a request to the sidecar, with mostly right credentials.
  std::vector<std::pair<std::string, std::string>> headers(Rng& rng, bool json_body);

  const Setting& setting() const { return setting_; }

 private:
  std::string known(Rng& rng, const std::string& prefix);
  void learn_from(const json& value, int depth);

  Setting setting_;
  std::string token_;  // Base64 of user:password
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> ids_;  // by prefix; guarded by mutex_
};

}  // namespace sidecar::fuzz
