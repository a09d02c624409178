#include <charconv>

#include "context.hpp"

namespace velmora::fw {

namespace {

bool read_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
    start = end + 1;
  }
  return true;
}

bool numeric(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build))
      return fail("invalid build metadata: " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre)) return fail("invalid pre-release: " + std::string(text));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || !read_number(rest.substr(0, dot), *parts[i])) {
      return fail("not a semantic version: " + std::string(text));
    }
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;  // a release ranks above its pre-releases
  if (b.pre.empty()) return -1;
  std::string_view left = a.pre, right = b.pre;
  while (true) {
    if (left.empty() || right.empty())
      return left.empty() == right.empty() ? 0 : left.empty() ? -1 : 1;
    auto ldot = left.find('.'), rdot = right.find('.');
    std::string_view l = left.substr(0, ldot), r = right.substr(0, rdot);
    if (l != r) {
      bool ln = numeric(l), rn = numeric(r);
      if (ln && rn) {
        if (l.size() != r.size()) return l.size() < r.size() ? -1 : 1;
        return l < r ? -1 : 1;
      }
      if (ln != rn) return ln ? -1 : 1;
      return l < r ? -1 : 1;
    }
    left = ldot == std::string_view::npos ? std::string_view() : left.substr(ldot + 1);
    right = rdot == std::string_view::npos ? std::string_view() : right.substr(rdot + 1);
  }
}

}  // namespace velmora::fw
