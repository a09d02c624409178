/*
 * Finds the configuration file, reads it and turns its entries into watchers and hosts.
 * read_agent_config checks the file and hands its JSON object to parse_agent_config, which passes
 * each list entry to read_watcher or read_host. A bad entry costs only itself: a watcher whose
 * source cannot be used is kept but switched off, and one with no source is dropped. What is shown
 * of a watcher is held in `path`, apart from the full `url` and `argv` used for polling.
 */
#include "tasks/agent_config.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/log.hpp"
#include "app/paths.hpp"

namespace sidecar::tasks {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t kFileLimit = 1 << 20;
constexpr std::size_t kEntryLimit = 200;
constexpr std::size_t kTextLimit = 4096;
constexpr std::size_t kArgumentLimit = 256;
// Seven days in seconds, 604800; longer intervals are cut to this.
constexpr std::int64_t kLongestInterval = std::int64_t{7} * 24 * 3600;

// A missing field and one of the wrong type both come back empty, which lets callers chain
// fallbacks by testing for empty. Longer texts are cut to kTextLimit bytes.
std::string text(const json& entry, const char* name) {
  auto found = entry.find(name);
  if (found == entry.end() || !found->is_string()) return {};
  std::string value = found->get<std::string>();
  return value.size() > kTextLimit ? value.substr(0, kTextLimit) : value;
}

// A URL as it may be shown: scheme, host and path, without user, password, query or fragment.
std::string shown_url(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  auto scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  auto authority = scheme + 3;
  auto path = out.find('/', authority);
  // Searching backwards from the path's slash finds the last "@" of the authority, so an "@" in
  // the path is left alone and one within a password does not end the cut early.
  auto at = out.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= authority) out.erase(authority, at + 1 - authority);
  return out;
}

// A command as it may be shown: its program alone, since arguments may carry secrets.
std::string shown_command(const json& command) {
  std::string program;
  if (command.is_string()) {
    std::string line = command.get<std::string>();
    auto start = line.find_first_not_of(" \t");
    if (start != std::string::npos)
      program = line.substr(start, line.find_first_of(" \t", start) - start);
  } else if (command.is_array() && !command.empty() && command.front().is_string()) {
    program = command.front().get<std::string>();
  }
  return program;
}

// The command's arguments: a list of texts, or a line split at blanks (no shell, no quoting).
std::vector<std::string> command_words(const json& command) {
  std::vector<std::string> words;
  if (command.is_array()) {
    for (const auto& word : command) {
      // One element that is not a text rejects the whole list, since leaving it out would run a
      // different command.
      if (!word.is_string()) return {};
      words.push_back(word.get<std::string>());
    }
  } else if (command.is_string()) {
    std::string line = command.get<std::string>();
    for (std::size_t at = line.find_first_not_of(" \t"); at != std::string::npos;
         at = line.find_first_not_of(" \t", at)) {
      // The last word has no blank after it, so the search gives npos and is clamped to the line's
      // length. For "ls  -l" the words are "ls" and "-l"; the next search then finds nothing and
      // ends the loop.
      std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
  // An empty result is how read_watcher learns that a command is unusable. The limit includes the
  // program itself.
  if (words.size() > kArgumentLimit || (!words.empty() && words.front().empty())) return {};
  return words;
}

std::optional<std::string> expanded_path(const std::string& path) {
  if (path.rfind("~/", 0) == 0) {
    auto home = home_folder();
    if (!home) return std::nullopt;
    // Dropping both characters of "~/" matters: appending a path that begins with "/" would
    // replace the home folder instead of extending it.
    return (*home / path.substr(2)).string();
  }
  // Relative paths and forms such as "~name/x" are refused.
  if (path.empty() || path.front() != '/') return std::nullopt;
  return path;
}

// The sources are tried in the order path, url, command, and the first one present decides, even
// if it turns out unusable. Returns nullopt only for an entry that is not an object or names no
// source.
std::optional<WatcherConfig> read_watcher(const json& entry, std::size_t index) {
  if (!entry.is_object()) return std::nullopt;
  WatcherConfig watcher;
  watcher.id = text(entry, "id");
  if (watcher.id.empty()) watcher.id = text(entry, "name");
  // Numbered by place in the list, counting from 1, so the first entry without id or name becomes
  // "watcher-1". Skipped entries count too.
  if (watcher.id.empty()) watcher.id = "watcher-" + std::to_string(index + 1);
  watcher.description = text(entry, "description");
  watcher.prompt = text(entry, "prompt");
  if (watcher.prompt.empty()) watcher.prompt = watcher.description;
  // Anything but true or false leaves the default, on. The checks below can only switch a watcher
  // off, never on again.
  if (auto enabled = entry.find("enabled"); enabled != entry.end() && enabled->is_boolean())
    watcher.enabled = enabled->get<bool>();

  std::string path = text(entry, "path");
  if (path.empty()) path = text(entry, "file");
  if (!path.empty()) {
    auto absolute = expanded_path(path);
    watcher.path = absolute.value_or(path);
    watcher.watchable = absolute.has_value();
    if (!absolute) {
      // Shown as it stands, switched off.
      log::warn("config", "a watcher's path must be absolute; it stays off",
                {{"watcher", watcher.id}});
      watcher.enabled = false;
    }
  } else if (entry.contains("url") && entry["url"].is_string()) {
    watcher.source = WatcherConfig::Source::url;
    // Taken directly and not through text(), so a long URL is not cut short and still points to
    // the same place.
    watcher.url = entry["url"].get<std::string>();
    watcher.path = shown_url(watcher.url);
    if (watcher.url.rfind("http://", 0) != 0 && watcher.url.rfind("https://", 0) != 0) {
      log::warn("config", "a watcher's url must be http or https; it stays off",
                {{"watcher", watcher.id}});
      watcher.enabled = false;
    }
  } else if (entry.contains("command")) {
    watcher.source = WatcherConfig::Source::command;
    watcher.path = shown_command(entry["command"]);
    watcher.argv = command_words(entry["command"]);
    if (watcher.argv.empty()) {
      log::warn("config", "a watcher's command must be a list of texts; it stays off",
                {{"watcher", watcher.id}});
      watcher.enabled = false;
    }
  } else {
    log::warn("config", "a watcher names no path; it is left out", {{"watcher", watcher.id}});
    return std::nullopt;
  }
  // Zero, negative, fractional and non-numeric values keep the default of 60, while too large ones
  // are lowered without a warning: 1000000 becomes 604800.
  if (auto interval = entry.find("interval"); interval != entry.end()) {
    if (interval->is_number_integer() && interval->get<std::int64_t>() >= 1) {
      watcher.interval =
          std::chrono::seconds(std::min(interval->get<std::int64_t>(), kLongestInterval));
    } else {
      log::warn("config", "a watcher's interval must be a whole number of seconds; 60 is used",
                {{"watcher", watcher.id}});
    }
  }
  // Has to follow the source branches, which set `path`. It uses the shown form, not the full URL
  // or the arguments.
  if (watcher.prompt.empty()) watcher.prompt = "A watched path changed: " + watcher.path;
  return watcher;
}

// Only the host is required. The fallbacks run in order, name from host and then id from name, so
// an entry with just "host": "box" gets "box" for all three. A port outside 1 to 65535 is left
// unset.
std::optional<HostConfig> read_host(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  HostConfig host;
  host.host = text(entry, "host");
  if (host.host.empty()) host.host = text(entry, "hostname");
  if (host.host.empty()) {
    log::warn("config", "a host entry names no host; it is left out");
    return std::nullopt;
  }
  host.name = text(entry, "name");
  if (host.name.empty()) host.name = host.host;
  host.id = text(entry, "id");
  if (host.id.empty()) host.id = host.name;
  host.user = text(entry, "user");
  if (auto port = entry.find("port"); port != entry.end() && port->is_number_integer()) {
    auto value = port->get<std::int64_t>();
    if (value >= 1 && value <= 65535) host.port = static_cast<int>(value);
  }
  return host;
}

}  // namespace

std::optional<fs::path> agent_config_file() {
  // A variable that is set but empty counts as unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return fs::path(xdg) / "velmora" / "velmora.json";
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".config" / "velmora" / "velmora.json";
}

AgentConfig parse_agent_config(const json& document) {
  AgentConfig config;
  if (!document.is_object()) return config;
  std::set<std::string> ids;
  if (auto list = document.find("watchers"); list != document.end() && list->is_array()) {
    // The limit counts accepted watchers, so skipped entries do not use it up.
    for (std::size_t i = 0; i < list->size() && config.watchers.size() < kEntryLimit; ++i) {
      auto watcher = read_watcher((*list)[i], i);
      if (!watcher) continue;
      // The first holder of an id keeps it, even if that watcher is switched off.
      if (!ids.insert(watcher->id).second) {
        log::warn("config", "two watchers have one id; the second is left out",
                  {{"watcher", watcher->id}});
        continue;
      }
      config.watchers.push_back(std::move(*watcher));
    }
  }
  if (auto list = document.find("hosts"); list != document.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (config.hosts.size() >= kEntryLimit) break;
      if (auto host = read_host(entry)) config.hosts.push_back(std::move(*host));
    }
  }
  return config;
}

AgentConfig read_agent_config(const fs::path& file) {
  std::error_code ec;
  // Having no file is normal and gives an empty configuration without a warning.
  if (!fs::exists(file, ec)) return {};
  // The size is checked before reading, so an oversized file is never loaded into memory.
  auto size = fs::file_size(file, ec);
  if (ec || size > kFileLimit) {
    log::warn("config", "the configuration file is not readable or too large; it is ignored",
              {{"path", file.string()}});
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // Parse errors give a discarded value instead of an exception, which the next test catches
  // together with valid JSON that is not an object.
  json document = json::parse(content.str(), nullptr, false, /*ignore_comments=*/true);
  if (document.is_discarded() || !document.is_object()) {
    log::warn("config", "the configuration file is not a JSON object; it is ignored",
              {{"path", file.string()}});
    return {};
  }
  return parse_agent_config(document);
}

json to_json(const HostConfig& host) {
  json out = {{"id", host.id}, {"name", host.name}, {"host", host.host}, {"user", host.user}};
  if (host.port) out["port"] = *host.port;
  return out;
}

}  // namespace sidecar::tasks
