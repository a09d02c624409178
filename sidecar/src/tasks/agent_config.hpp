// The watchers and SSH hosts of the agent, from the sidecar's configuration file
// `$XDG_CONFIG_HOME/velmora/velmora.json` (else `~/.config/velmora/velmora.json`), read when
// the sidecar starts. The file is JSON (comments allowed):
//   {"watchers": [{"id", "description", "path" | "url" | "command", "interval"?, "prompt"?,
//                  "enabled"?}],
//    "hosts": [{"id"?, "name", "host", "user", "port"?}]}
// A watcher's `path` is an absolute file or folder ("~/" for the home folder); a change to it
// makes a task of its `prompt` (else its description). A `url` (http or https) is asked, and
// a `command` (a list of arguments, or a line split at blanks, never given to a shell) is run,
// every `interval` seconds (60 by default); a different answer or output makes the task.
// The URL and the command's arguments are kept for the polling but never answered, nor is
// anything else of an entry (keys, passwords, identity files).
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sidecar::tasks {

struct WatcherConfig {
  enum class Source { path, url, command };
  std::string id;
  std::string description;
  std::string path;    // what is shown: the file or folder, a URL without credentials, a program
  std::string prompt;  // what a change asks the agent to do
  bool enabled = true;
  bool watchable = false;  // an absolute file or folder path, which inotify can watch
  Source source = Source::path;
  std::string url;                // as configured, credentials included
  std::vector<std::string> argv;  // the command
  std::chrono::seconds interval{60};
};

struct HostConfig {
  std::string id;
  std::string name;
  std::string host;
  std::string user;
  std::optional<int> port;
};

struct AgentConfig {
  std::vector<WatcherConfig> watchers;
  std::vector<HostConfig> hosts;
};

// nullopt without a home folder.
std::optional<std::filesystem::path> agent_config_file();

// A missing file reads as empty; a file that cannot be read, and each entry that cannot be
// used, is logged and left out.
AgentConfig read_agent_config(const std::filesystem::path& file);
AgentConfig parse_agent_config(const nlohmann::json& document);

nlohmann::json to_json(const HostConfig& host);  // {id, name, host, user, port?}

}  // namespace sidecar::tasks
