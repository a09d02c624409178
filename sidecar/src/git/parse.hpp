// Reading git's machine formats into the answers of the git routes.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::git {

using json = nlohmann::json;

struct Change {
  std::string path;  // relative to the top of the work tree
  char index = '.';  // the porcelain letters: staged and unstaged state, '?' when untracked
  char tree = '.';
  std::string from;         // a rename's original path, as git paired them
  bool conflicted = false;  // unmerged: git add marks it resolved
};

struct Status {
  std::string branch;  // "—" when git names none
  std::vector<Change> changes;
};

// `git status --porcelain=v2 --branch -z`.
Status parse_status(std::string_view output);

// {branch, staged, unstaged, untracked, conflicted}; a path both staged and changed again is in
// both of those; an unmerged path is only in `conflicted`.
json status_json(const Status& status);

// [{file, status}] with status "added" (untracked), "deleted", "renamed", "conflicted" or
// "modified", each
// with its `patch` when `diff` holds one for it.
json change_list_json(const Status& status, std::string_view diff);

// `git log -z` with the fields hash, author, date and subject separated by NUL.
json parse_log(std::string_view output);

// The filter drivers that the repository's own configuration defines (local or worktree scope,
// included files counted), from `git config -z --show-scope --name-only --get-regexp`. Drivers
// from the user's or the system's configuration are the user's own and not listed.
std::set<std::string> own_filter_drivers(std::string_view listing);

// The diff cut at its last whole line within `limit` bytes, ending with a line that says so.
std::string capped_diff(std::string text, bool truncated, std::size_t limit);

}  // namespace sidecar::git
