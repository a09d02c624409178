/*
 * Finds an executable by asking a chain of sources, from the most exact to the loosest. The name
 * is first tried as an absolute path, then spelled out into candidates that are handed to `where`
 * one by one, and only when no candidate yields output are the registered application paths read.
 * What `where` reports is refined before it is returned, because it may name a script or shim and
 * not the program itself. The code keeps no state of its own; file, registry, environment and
 * process access all go through the platform passed in.
 */
#include "lookup.hpp"

#include <array>
#include <vector>

#include "names.hpp"
#include "shims.hpp"
#include "text/text.hpp"

namespace velmora::desktop {

namespace {

struct RegistrySource {
  os::RegistryRoot root;
  std::string_view subkey_prefix;
};

// Searched in this order for each name, so an entry of the current user wins over one of the
// machine, and the 32-bit view comes last. The prefixes end in a backslash because the executable
// name is appended directly.
constexpr std::array<RegistrySource, 3> kRegistrySources = {{
    {os::RegistryRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"},
    {os::RegistryRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"},
    {os::RegistryRoot::LocalMachine,
     "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"},
}};

// How many folders pass 3 looks at: the result's own folder and the two above it.
constexpr int kNeighbourLevels = 3;

// One entry per non-blank line, in the order printed. Trimming also takes off the carriage return
// of a CRLF ending, so "C:\a\code\r\nC:\a\code.cmd\r\n" gives two clean paths.
std::vector<std::string> where_results(std::string_view output) {
  std::string text = text::utf8_lossy(output);
  std::vector<std::string> results;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = text::trim_white_space(rest.substr(0, end));
    if (!line.empty()) results.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return results;
}

bool has_extension(const os::PathRules& paths, std::string_view path, std::string_view wanted) {
  auto ext = paths.extension(path);
  return ext && text::equals_ignore_ascii_case(*ext, wanted);
}

// The executable a batch shim starts. A .cmd or .bat result is read directly, and a result with
// another extension has no shim. A result without extension is tried with both extensions in turn:
// for C:\bin\code that is C:\bin\code.cmd, then C:\bin\code.bat.
std::optional<std::string> shim_target(std::string_view result, const os::Platform& platform) {
  const auto& paths = platform.paths;
  if (auto ext = paths.extension(result)) {
    if (text::equals_ignore_ascii_case(*ext, "cmd") || text::equals_ignore_ascii_case(*ext, "bat"))
      return resolve_cmd_shim(result, platform);
    return std::nullopt;
  }
  for (std::string_view ext : {"cmd", "bat"}) {
    std::string shim = paths.with_extension(result, ext);
    if (!platform.files->exists(shim)) continue;
    if (auto target = resolve_cmd_shim(shim, platform)) return target;
  }
  return std::nullopt;
}

// An executable next to (or up to two folders above) the result whose name matches.
std::optional<std::string> neighbouring_executable(std::string_view result,
                                                   std::string_view normalized,
                                                   const os::Platform& platform) {
  const auto& paths = platform.paths;
  std::optional<std::string> folder;
  if (auto up = paths.parent(result)) folder = std::string(*up);
  for (int level = 0; level < kNeighbourLevels && folder; ++level) {
    if (auto entries = platform.files->list(*folder)) {
      for (const auto& entry : *entries) {
        if (!has_extension(paths, entry, "exe")) continue;
        auto stem = paths.file_stem(entry);
        if (!stem || !text::is_valid_utf8(*stem)) continue;
        std::string name = normalize_app_name(*stem);
        // A stem without letters or digits would be contained in every name.
        if (name.empty()) continue;
        // Containment in either direction counts: "code" matches "Code - Insiders.exe"
        // (codeinsiders), and "visualstudiocode" matches "Code.exe". The first match in listing
        // order wins, and nearer folders are searched before higher ones.
        if (name.find(normalized) != std::string::npos ||
            std::string_view(normalized).find(name) != std::string_view::npos) {
          return text::utf8_lossy(entry);
        }
      }
    }
    auto up = paths.parent(*folder);
    folder = up ? std::optional<std::string>(*up) : std::nullopt;
  }
  return std::nullopt;
}

// Three passes, each over all results before the next begins, so an .exe late in the list beats a
// shim early in it. The list must not be empty, since the fallback is its first entry.
std::string pick_where_result(const std::vector<std::string>& results, std::string_view normalized,
                              const os::Platform& platform) {
  for (const auto& result : results) {
    if (has_extension(platform.paths, result, "exe")) return result;
  }
  for (const auto& result : results) {
    if (auto target = shim_target(result, platform)) return *target;
  }
  // A name without ASCII letters or digits normalizes to the empty text, which every file name
  // contains; the pass would then return an arbitrary neighbour.
  if (!normalized.empty()) {
    for (const auto& result : results) {
      if (auto found = neighbouring_executable(result, normalized, platform)) return *found;
    }
  }
  return results.front();
}

// The registry value's UTF-16 text up to its first NUL, trimmed.
std::string registry_text(std::string_view bytes) {
  std::u16string units;
  // Units are little-endian: the bytes 43 00 give 0x0043, "C". An odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units += unit;
  }
  return std::string(text::trim_white_space(text::utf16_lossy(units)));
}

std::optional<std::string> registered_path(const std::vector<std::string>& candidates,
                                           const os::Platform& platform) {
  // A name is tried under all three sources before the next name, so candidate order outweighs
  // registry order.
  for (const auto& name : executable_names(candidates, platform.paths)) {
    std::string_view exe_name = text::trim_name(name);
    if (exe_name.empty()) continue;
    for (const auto& source : kRegistrySources) {
      std::string subkey = std::string(source.subkey_prefix) + std::string(exe_name);
      auto value = platform.registry->default_value(source.root, subkey);
      if (!value || value->size() < 2) continue;
      std::string text = registry_text(*value);
      if (text.empty()) continue;
      // The value may be quoted or carry arguments, so the path is cut out first and its variables
      // are expanded afterwards. An entry whose file does not exist is passed over and the search
      // goes on.
      auto exe = extract_exe_path(text);
      if (!exe) continue;
      std::string expanded = expand_env_vars(*exe, *platform.environment);
      std::string_view path = text::trim_name(expanded);
      if (platform.files->exists(path)) return std::string(path);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_app_executable(std::string_view name,
                                               const os::Platform& platform) {
  std::string_view trimmed = text::trim_name(name);
  if (trimmed.empty()) return std::nullopt;
  // An absolute path at which nothing exists is not rejected: C:\Old\code.exe can still be found
  // through the registry as code.exe.
  if (platform.paths.is_absolute(trimmed) && platform.files->exists(trimmed)) {
    return std::string(trimmed);
  }
  std::string normalized = normalize_app_name(trimmed);
  std::vector<std::string> candidates = app_candidates(trimmed);

  for (const auto& candidate : candidates) {
    auto output = platform.where->run(candidate);
    if (!output || output->exit_code != 0) continue;
    auto results = where_results(output->out);
    if (results.empty()) continue;
    // The first candidate with output settles the search, even if only the unrefined first result
    // is left to return.
    return pick_where_result(results, normalized, platform);
  }
  return registered_path(candidates, platform);
}

}  // namespace velmora::desktop
