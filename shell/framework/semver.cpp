/*
 * Reads version texts into SemVer values, writes them back and orders them. Parser makes one pass
 * from left to right with a single position, at_, and the first rule broken ends it with an error.
 * Identifiers stay texts all the way, so their length is not limited by an integer type;
 * comparison decides anew for each whether it is a number. Both public orderings share compare(),
 * and compare_with_build() looks further only when that finds a tie.
 */
#include "semver.hpp"

#include <algorithm>

namespace velmora::fw {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is ruled out first, because all_of answers true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::string quoted_char(char c) {
  return std::string("'") + c + "'";
}

// Good for one version() call, as at_ is not set back. It views the caller's text, which must
// outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<SemVer> version() {
    if (text_.empty()) return fail("empty string, expected a semver version");
    SemVer out;
    auto major = number("major");
    if (!major) return major.error();
    if (auto dot = expect('.', "major"); !dot) return dot.error();
    auto minor = number("minor");
    if (!minor) return minor.error();
    if (auto dot = expect('.', "minor"); !dot) return dot.error();
    auto patch = number("patch");
    if (!patch) return patch.error();
    out.major = *major;
    out.minor = *minor;
    out.patch = *patch;
    // Pre-release comes before build metadata, and '-' is also an identifier character:
    // 1.0.0-rc.1+5 gives pre {rc, 1} and build {5}, while 1.0.0+a-b has no pre-release and the
    // single build identifier a-b.
    if (peek() == '-') {
      ++at_;
      auto pre = identifiers("pre-release", true);
      if (!pre) return pre.error();
      out.pre = std::move(*pre);
    }
    if (peek() == '+') {
      ++at_;
      auto build = identifiers("build metadata", false);
      if (!build) return build.error();
      out.build = std::move(*build);
    }
    if (at_ < text_.size()) {
      return fail("unexpected character " + quoted_char(text_[at_]) + " after patch version");
    }
    return out;
  }

 private:
  // The NUL given at the end is neither digit, identifier character nor separator, so the scanning
  // loops stop there without a bounds check of their own. To tell the end from a real NUL in the
  // text, the error paths compare at_ with the size.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  Result<void> expect(char c, std::string_view after) {
    if (peek() != c) {
      if (at_ >= text_.size()) {
        return fail("unexpected end of input while parsing " + std::string(after) +
                    " version number");
      }
      return fail("unexpected character " + quoted_char(text_[at_]) + " after " +
                  std::string(after) + " version number, expected '" + c + "'");
    }
    ++at_;
    return {};
  }

  Result<std::uint64_t> number(std::string_view part) {
    std::size_t start = at_;
    while (is_digit(peek())) ++at_;
    std::string_view digits = text_.substr(start, at_ - start);
    if (digits.empty()) {
      if (start >= text_.size()) {
        return fail("unexpected end of input while parsing " + std::string(part) +
                    " version number");
      }
      return fail("unexpected character " + quoted_char(text_[start]) + " while parsing " +
                  std::string(part) + " version number");
    }
    // A lone 0 is valid; 01 is not.
    if (digits.size() > 1 && digits.front() == '0') {
      return fail("invalid leading zero in " + std::string(part) + " version number");
    }
    std::uint64_t value = 0;
    for (char c : digits) {
      auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
      // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX; for the digit 6 the limit
      // drops to 1844674407370955160 and the number is refused.
      if (value > (UINT64_MAX - digit) / 10) {
        return fail("value of " + std::string(part) + " version number is too large");
      }
      value = value * 10 + digit;
    }
    return value;
  }

  // Reads identifiers separated by dots and leaves at_ on the first character that belongs to
  // neither, for version() to judge. `numeric_rules` forbids leading zeros in all-digit
  // identifiers: 1.0.0-01 fails, 1.0.0+01 passes.
  Result<std::vector<std::string>> identifiers(std::string_view part, bool numeric_rules) {
    std::vector<std::string> out;
    for (;;) {
      std::size_t start = at_;
      while (is_identifier_char(peek())) ++at_;
      std::string_view id = text_.substr(start, at_ - start);
      if (id.empty()) {
        // A separator or the end of the text here means that an identifier is missing, as in
        // 1.0.0-a..b or 1.0.0-rc. with its last dot; other characters are named in the error.
        if (at_ < text_.size() && peek() != '.' && peek() != '+') {
          return fail("unexpected character " + quoted_char(text_[at_]) + " while parsing " +
                      std::string(part));
        }
        return fail("empty identifier segment in " + std::string(part));
      }
      if (numeric_rules && all_digits(id) && id.size() > 1 && id.front() == '0') {
        return fail("invalid leading zero in " + std::string(part) + " identifier");
      }
      out.emplace_back(id);
      if (peek() != '.') break;
      ++at_;
    }
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Numeric texts by value, whatever their length: drop leading zeros, then longer is larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // The last digit is kept, so 000 becomes 0 and not an empty text.
  auto strip = [](std::string_view text) {
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    return text;
  };
  std::string_view x = strip(a);
  std::string_view y = strip(b);
  if (x.size() != y.size()) return x.size() <=> y.size();
  // With equal lengths, byte order is numeric order, so no conversion that could overflow is
  // needed.
  return x.compare(y) <=> 0;
}

// Identifier by identifier: numbers by value and below texts, texts byte-wise; a list that is
// a prefix of the other ranks first. For build metadata, equal numbers rank the shorter text
// first (0 < 00 < 1 < 01).
// clang-tidy 14 takes the 0 an ordering is compared with for a null pointer.
// NOLINTBEGIN(modernize-use-nullptr)
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b,
                                         bool digits_decide_ties) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool a_numeric = all_digits(a[i]);
    bool b_numeric = all_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_numeric && b_numeric) {
      order = compare_numeric(a[i], b[i]);
      // For 01 against 1 the values tie and the lengths 2 and 1 make 01 the greater. Parsed
      // pre-release numbers have no leading zeros, so only build metadata needs this.
      if (order == 0 && digits_decide_ties) order = a[i].size() <=> b[i].size();
    } else if (a_numeric != b_numeric) {
      order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}
// NOLINTEND(modernize-use-nullptr)

std::strong_ordering compare_pre(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  // A version without a pre-release ranks above one with.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  // Both lists have entries by now. The line above compares the sizes in reverse: 1.0.0 against
  // 1.0.0-rc gives 1 <=> 0, greater.
  return compare_identifiers(a, b, false);
}

std::strong_ordering compare_build(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  // Absent metadata needs no case of its own: the loop does not run and 0 <=> n gives less.
  return compare_identifiers(a, b, true);
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    // Relies on identifiers not being empty, which the parser ensures; an empty first one would
    // get no dot after it.
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

// Gives back exactly the text that was parsed, as leading zeros in the three numbers are refused
// and identifiers are kept unchanged.
std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + joined(pre);
  if (!build.empty()) out += "+" + joined(build);
  return out;
}

Result<SemVer> SemVer::parse(std::string_view text) {
  return Parser(text).version();
}

// clang-tidy 14 takes the 0 an ordering is compared with for a null pointer.
// NOLINTBEGIN(modernize-use-nullptr)
std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // Equal here does not imply operator==, which also compares the build metadata: 1.2.0+1 and
  // 1.2.0+2 tie.
  return compare_pre(a.pre, b.pre);
}

std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b) {
  if (auto order = compare(a, b); order != 0) return order;
  return compare_build(a.build, b.build);
}
// NOLINTEND(modernize-use-nullptr)

}  // namespace velmora::fw
