/*
 * Derives the spellings under which an application may be installed from the name a person typed.
 * Candidates go through one helper that trims them and drops repeats, so the list stays in order
 * of preference and no program is looked up twice under the same name. The registry lookup then
 * reduces these candidates to bare executable file names.
 */
#include "names.hpp"

#include <array>

#include "text/text.hpp"

namespace velmora::desktop {

namespace {

// Compared with the lowercased name as a whole, so these entries must be lowercase and a longer
// name such as "sublime text 4" gets no aliases.
constexpr std::array<std::string_view, 4> kSublimeSpellings = {"sublime text", "sublime-text",
                                                               "sublime_text", "sublime text.exe"};
constexpr std::array<std::string_view, 4> kSublimeAliases = {"subl", "subl.exe", "sublime_text",
                                                             "sublime_text.exe"};

// Every run of characters other than ASCII letters and digits becomes one "_", and "_" at
// either end goes.
std::string underscore_form(std::string_view lowered) {
  // For example, "c++ builder--" becomes "c_builder_" and then "c_builder".
  std::string out;
  bool in_run = false;
  for (char c : lowered) {
    if (text::is_ascii_alnum(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  std::size_t begin = out.find_first_not_of('_');
  // A name made only of separators leaves nothing, and the caller skips the empty form.
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of('_') - begin + 1);
}

}  // namespace

std::string normalize_app_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (text::is_ascii_alnum(c)) out += text::ascii_lower(c);
  }
  return out;
}

std::string alnum_app_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (text::is_ascii_alnum(c)) out += c;
  }
  return out;
}

void push_unique_candidate(std::vector<std::string>& candidates, std::string_view candidate) {
  std::string_view trimmed = text::trim_name(candidate);
  if (trimmed.empty()) return;
  for (const auto& entry : candidates) {
    if (text::equals_ignore_ascii_case(entry, trimmed)) return;
  }
  candidates.emplace_back(trimmed);
}

// "Visual Studio Code" gives six names: itself, visual_studio_code and visualstudiocode, each
// followed by its .exe form. "code" gives only code and code.exe, because its other forms are
// repeats.
std::vector<std::string> app_candidates(std::string_view trimmed_name) {
  std::vector<std::string> candidates;
  std::string base(text::trim_name(trimmed_name));
  if (base.empty()) return candidates;
  std::string lowered = text::ascii_lowercase(base);
  std::string underscore = underscore_form(lowered);
  std::string compact = alnum_app_name(lowered);

  push_unique_candidate(candidates, base);
  // The test uses the lowered copy, so "Notepad.EXE" does not get a second ending.
  if (!lowered.ends_with(".exe")) push_unique_candidate(candidates, base + ".exe");
  for (const std::string& form : {underscore, compact}) {
    if (form.empty()) continue;
    push_unique_candidate(candidates, form);
    push_unique_candidate(candidates, form + ".exe");
  }
  for (auto spelling : kSublimeSpellings) {
    if (lowered != spelling) continue;
    for (auto alias : kSublimeAliases) push_unique_candidate(candidates, std::string(alias));
  }
  return candidates;
}

std::vector<std::string> executable_names(const std::vector<std::string>& candidates,
                                          const os::PathRules& paths) {
  std::vector<std::string> names;
  for (const auto& candidate : candidates) {
    std::string_view trimmed = text::trim_name(candidate);
    if (trimmed.empty()) continue;
    // Only the last path component is kept, so a full path can match a registered name. The
    // candidates "code" and "code.exe" both end up as code.exe and are listed once.
    std::string name(paths.file_name(trimmed).value_or(trimmed));
    if (!text::ascii_lowercase(name).ends_with(".exe")) name += ".exe";
    bool listed = false;
    for (const auto& entry : names) listed = listed || text::equals_ignore_ascii_case(entry, name);
    if (!listed) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace velmora::desktop
