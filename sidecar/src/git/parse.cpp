/*
 * Turns git's NUL-separated output into structs and JSON by position, without running git itself.
 * Status output first becomes a Status, which is then rendered either as lists of paths by state
 * or, together with a diff, as one item per change with its patch. Log output goes straight to
 * JSON, and a config listing is reduced to a set of driver names. Parsing works on views into the
 * caller's text, and results are copied into strings before they are returned. Records that are
 * too short or of another kind are skipped rather than reported.
 */
#include "git/parse.hpp"

namespace sidecar::git {
namespace {

// Empty fields between NULs are kept because callers count positions, but a final NUL adds none:
// "h\0a\0d\0\0" gives four fields, the last one empty. The views are valid only while the text
// behind them lives.
std::vector<std::string_view> split_nul(std::string_view text) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    std::size_t end = text.find('\0');
    fields.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fields;
}

// The path after the first `count` space-separated fields of a porcelain record.
std::string_view after_fields(std::string_view record, int count) {
  // Stops after `count` spaces, so spaces inside the path survive; a record with fewer spaces
  // yields an empty view.
  std::size_t at = 0;
  for (int i = 0; i < count && at != std::string_view::npos; ++i) {
    at = record.find(' ', at);
    if (at != std::string_view::npos) ++at;
  }
  return at == std::string_view::npos ? std::string_view{} : record.substr(at);
}

// The order decides when both letters are set: a file renamed in the index and deleted in the work
// tree (R, D) is reported as deleted.
const char* change_kind(const Change& change) {
  if (change.index == '?') return "added";
  if (change.conflicted) return "conflicted";
  if (change.index == 'D' || change.tree == 'D') return "deleted";
  if (change.index == 'R' || change.tree == 'R') return "renamed";
  return "modified";
}

}  // namespace

Status parse_status(std::string_view output) {
  Status status{"—", {}};
  auto records = split_nul(output);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string_view record = records[i];
    if (record.size() < 2) continue;
    if (record.rfind("# branch.head ", 0) == 0) {
      status.branch = std::string(record.substr(14));
      continue;
    }
    char kind = record[0];
    if (kind == '?') {
      status.changes.push_back({std::string(record.substr(2)), '?', '?'});
      continue;
    }
    // Four characters are needed before the two state letters at positions 2 and 3 can be read;
    // other "#" headers also end here.
    if ((kind != '1' && kind != '2' && kind != 'u') || record.size() < 4) continue;
    Change change{{}, record[2], record[3]};
    // Ordinary: 8 fields before the path; renamed: 9 (the original path follows as its own
    // record); unmerged: 10, and it counts as changed in the work tree.
    change.path = std::string(after_fields(record, kind == '1' ? 8 : kind == '2' ? 9 : 10));
    if (kind == 'u') change = {change.path, '.', 'U', {}, true};
    // Stepping `i` consumes the original path, which would otherwise be read as a record of its
    // own.
    if (kind == '2' && ++i < records.size()) change.from = std::string(records[i]);
    if (!change.path.empty()) status.changes.push_back(std::move(change));
  }
  return status;
}

json status_json(const Status& status) {
  json staged = json::array(), unstaged = json::array(), untracked = json::array(),
       conflicted = json::array();
  for (const auto& change : status.changes) {
    // Untracked and unmerged entries leave early, since their letters differ from '.' and would
    // also land in the lists below.
    if (change.index == '?') {
      untracked.push_back(change.path);
      continue;
    }
    if (change.conflicted) {
      conflicted.push_back(change.path);
      continue;
    }
    if (change.index != '.') staged.push_back(change.path);
    if (change.tree != '.') unstaged.push_back(change.path);
  }
  return {{"branch", status.branch},
          {"staged", std::move(staged)},
          {"unstaged", std::move(unstaged)},
          {"untracked", std::move(untracked)},
          {"conflicted", std::move(conflicted)}};
}

json change_list_json(const Status& status, std::string_view diff) {
  // The diff's sections by the path they end at ("diff --git a/<old> b/<new>").
  std::vector<std::pair<std::string_view, std::string_view>> sections;
  // A header counts only at the start of a line; changed and context lines carry a prefix
  // character, so file content cannot pass for one.
  std::size_t start = diff.rfind("diff --git ", 0) == 0 ? 0 : diff.find("\ndiff --git ");
  while (start != std::string_view::npos) {
    if (diff[start] == '\n') ++start;
    std::size_t next = diff.find("\ndiff --git ", start);
    std::string_view section =
        diff.substr(start, next == std::string_view::npos ? next : next - start + 1);
    sections.emplace_back(section.substr(0, section.find('\n')), section);
    start = next;
  }
  json list = json::array();
  for (const auto& change : status.changes) {
    json item = {{"file", change.path}, {"status", change_kind(change)}};
    // The leading " b/" ties the match to the whole path: "a.c" does not match a header ending in
    // " b/src/a.c".
    std::string ending = " b/" + change.path;
    for (const auto& [header, section] : sections) {
      if (header.size() >= ending.size() &&
          header.substr(header.size() - ending.size()) == ending) {
        item["patch"] = std::string(section);
        break;
      }
    }
    list.push_back(std::move(item));
  }
  return list;
}

json parse_log(std::string_view output) {
  auto fields = split_nul(output);
  json commits = json::array();
  // Four fields make one commit; an incomplete group at the end is dropped.
  for (std::size_t i = 0; i + 3 < fields.size(); i += 4) {
    // Records after the first begin with the line break git puts between commits.
    std::string_view hash = fields[i];
    while (!hash.empty() && (hash.front() == '\n' || hash.front() == '\r')) hash.remove_prefix(1);
    commits.push_back({{"hash", std::string(hash)},
                       {"author", std::string(fields[i + 1])},
                       {"date", std::string(fields[i + 2])},
                       {"message", std::string(fields[i + 3])}});
  }
  return commits;
}

std::string capped_diff(std::string text, bool truncated, std::size_t limit) {
  if (!truncated && text.size() <= limit) return text;
  text.resize(std::min(text.size(), limit));
  // Cutting back to a line break also removes a character split by the byte limit. With limit 10,
  // "abc\ndefghijk\n" keeps "abc\n"; text without a break keeps only the notice, which is added on
  // top of the limit.
  std::size_t last_line = text.rfind('\n');
  text.resize(last_line == std::string::npos ? 0 : last_line + 1);
  text += "… diff truncated: longer than " + std::to_string(limit / 1000) + " kB\n";
  return text;
}

std::set<std::string> own_filter_drivers(std::string_view listing) {
  std::set<std::string> drivers;
  auto fields = split_nul(listing);
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string_view scope = fields[i], key = fields[i + 1];
    if (scope != "local" && scope != "worktree") continue;
    // filter.<driver>.<variable>; the driver may hold dots.
    std::size_t first = key.find('.'), last = key.rfind('.');
    // Skips keys without a driver name between the two dots; "filter.a.b.clean" gives "a.b", and
    // the set merges a driver's several variables.
    if (first == std::string_view::npos || last <= first + 1) continue;
    drivers.emplace(key.substr(first + 1, last - first - 1));
  }
  return drivers;
}

}  // namespace sidecar::git
