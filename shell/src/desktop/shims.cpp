/*
 * Extracts executable paths from command text and from batch shims. A shim is split at its quotes,
 * each piece is searched for an .exe path, and that path is resolved either against the shim's own
 * folder or through environment variables. The first resolved path that exists is the answer. The
 * extraction and expansion helpers also serve the registry lookup, whose values have the same form
 * of quotes, arguments and variables.
 */
#include "shims.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace velmora::desktop {

namespace {

constexpr std::string_view kExe = ".exe";
constexpr std::string_view kShimFolderReference = "%~dp0";

// The folder of the shim followed by the parts after "%~dp0"; "\" and "/" both separate
// them, "." is skipped and ".." climbs (never above a root).
std::string resolve_from_shim_folder(std::string_view shim_path, std::string_view relative,
                                     const os::PathRules& paths) {
  std::string folder(paths.parent(shim_path).value_or(""));
  std::string rest(relative);
  // With one separator left, a single split handles both kinds. Empty parts are skipped, so
  // "%~dp0app.exe" and "%~dp0\app.exe" resolve alike.
  std::replace(rest.begin(), rest.end(), '/', '\\');
  std::string_view parts = rest;
  while (true) {
    std::size_t end = parts.find('\\');
    std::string_view part = parts.substr(0, end);
    if (part == "..") {
      folder = paths.pop(folder);
    } else if (!part.empty() && part != ".") {
      folder = paths.join(folder, part);
    }
    if (end == std::string_view::npos) break;
    parts.remove_prefix(end + 1);
  }
  return folder;
}

}  // namespace

// A leading quoted part that contains ".exe" is returned whole, spaces included. Otherwise the
// text is cut after its first ".exe" in any letter case: C:\Tools\app.exe --flag gives
// C:\Tools\app.exe. Text without ".exe" gives none.
std::optional<std::string> extract_exe_path(std::string_view command) {
  std::string_view text = text::trim_white_space(command);
  if (text.empty()) return std::nullopt;
  if (text.front() == '"') {
    std::size_t close = text.find('"', 1);
    if (close != std::string_view::npos) {
      std::string_view quoted = text::trim_white_space(text.substr(1, close - 1));
      if (text::find_ignore_ascii_case(quoted, kExe) != std::string_view::npos) {
        return std::string(quoted);
      }
    }
  }
  std::size_t exe = text::find_ignore_ascii_case(text, kExe);
  if (exe == std::string_view::npos) return std::nullopt;
  return std::string(text::trim_name(text.substr(0, exe + kExe.size())));
}

// Replaces each %NAME% by its value in one pass; values put in are not expanded again. "%%"
// becomes "%", an unset variable stays as written with both signs, and a "%" without a partner is
// copied along with the rest.
std::string expand_env_vars(std::string_view text, os::Environment& environment) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find('%', pos);
    if (open == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out += text.substr(open);
      break;
    }
    std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out += '%';
    } else if (auto value = environment.variable(name)) {
      out += *value;
    } else {
      out += text.substr(open, close - open + 1);
    }
    pos = close + 1;
  }
  return out;
}

// For C:\App\bin\code.cmd containing "%~dp0\..\Code.exe", the part after the reference climbs from
// C:\App\bin to C:\App and gives C:\App\Code.exe. A shim that cannot be read counts as having no
// target.
std::optional<std::string> resolve_cmd_shim(std::string_view shim_path,
                                            const os::Platform& platform) {
  auto content = platform.files->read(shim_path, kShimSizeLimit);
  if (!content) return std::nullopt;
  std::string text = text::utf8_lossy(*content);
  std::string_view rest = text;
  while (true) {
    // Splitting at every quote yields the text inside and outside quotes alike, so unquoted
    // commands are examined too. Without a further quote the piece is all that remains.
    std::size_t quote = rest.find('"');
    std::string_view piece = rest.substr(0, quote);
    if (auto exe = extract_exe_path(piece)) {
      std::size_t reference = text::find_ignore_ascii_case(*exe, kShimFolderReference);
      std::string candidate;
      if (reference != std::string::npos) {
        // What follows "%~dp0" is taken as written: it is not expanded.
        candidate = resolve_from_shim_folder(
            shim_path, std::string_view(*exe).substr(reference + kShimFolderReference.size()),
            platform.paths);
      } else {
        candidate = expand_env_vars(*exe, *platform.environment);
      }
      // A path that does not exist does not end the search; later pieces may still name the
      // program.
      if (platform.files->exists(candidate)) return candidate;
    }
    if (quote == std::string_view::npos) break;
    rest.remove_prefix(quote + 1);
  }
  return std::nullopt;
}

}  // namespace velmora::desktop
