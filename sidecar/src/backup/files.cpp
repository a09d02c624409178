/*
 * Names backup files after their time in milliseconds, reads such names back, and decides from
 * name and content which files of a folder are the sidecar's own. parse_file_name() undoes
 * file_name(), and both it and parse_time() end in utc_ms(), which checks the date and time
 * fields. is_own_backup() adds a look at the SQLite header, list_backups() keeps what passes,
 * newest first, and apply_retention() deletes the tail of that list. Files that fail a check are
 * skipped silently, while named_folder() throws, since its text comes from the user.
 */
#include "backup/files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace sidecar::backup {
namespace {

constexpr std::string_view kPrefix = "velmora-backup-";
constexpr std::string_view kSuffix = ".db";
constexpr std::string_view kPartialSuffix = ".partial";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

int number(std::string_view digits) {
  int out = 0;
  for (char c : digits) out = out * 10 + (c - '0');
  return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date (no time zone involved).
std::int64_t days_from_civil(int y, int m, int d) {
  // Years are counted from March, so a leap day comes last and January and February belong to the
  // year before. For 2025-01-31, y becomes 2024, era 5, yoe 24, doy 306 + 30 = 336 and doe 9102.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and the last term makes 1970-01-01 day 0: 5 * 146097 + 9102 -
  // 719468 = 20119 for 2025-01-31.
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// Date and time fields, checked; the milliseconds since the epoch.
std::optional<std::int64_t> utc_ms(int y, int mo, int d, int h, int mi, int s, int ms) {
  // February has 29 here; the leap year test below refuses that day in other years.
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The hour, minute and second have no lower check: both parsers pass numbers made of digits
  // alone, which cannot be negative. A leap second, 60, is refused.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 59)
    return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  std::int64_t days = days_from_civil(y, mo, d);
  return ((days * 24 + h) * 60 + mi) * 60000 + std::int64_t{s} * 1000 + ms;
}

// "YYYYMMDDTHHMMSS.mmmZ"
std::optional<std::int64_t> parse_compact(std::string_view text) {
  // The length is tested first, which keeps the fixed positions after it in range.
  if (text.size() != 20 || text[8] != 'T' || text[15] != '.' || text[19] != 'Z')
    return std::nullopt;
  std::string_view date = text.substr(0, 8), time = text.substr(9, 6), ms = text.substr(16, 3);
  if (!all_digits(date) || !all_digits(time) || !all_digits(ms)) return std::nullopt;
  return utc_ms(number(date.substr(0, 4)), number(date.substr(4, 2)), number(date.substr(6, 2)),
                number(time.substr(0, 2)), number(time.substr(2, 2)), number(time.substr(4, 2)),
                number(ms));
}

std::string compact_time(std::int64_t timestamp) {
  // Expects a time from 1970 on, so that the remainder used for the milliseconds is not negative.
  std::time_t seconds = static_cast<std::time_t>(timestamp / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(timestamp % 1000));
  return text;
}

std::uint32_t read_be32(const unsigned char* bytes) {
  // SQLite stores the integers of its header with the highest byte first, whatever the machine's
  // own order.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool regular_file(const fs::path& file) {
  std::error_code ec;
  // symlink_status() does not follow a link, so a link to a backup is not regular; neither is a
  // missing file.
  return fs::symlink_status(file, ec).type() == fs::file_type::regular;
}

}  // namespace

json to_json(const BackupInfo& info) {
  return {{"timestamp", info.timestamp},
          {"path", info.path.string()},
          {"size", info.size},
          {"file_count", info.file_count}};
}

std::string file_name(std::int64_t timestamp) {
  return std::string(kPrefix) + compact_time(timestamp) + std::string(kSuffix);
}

std::string partial_name(std::int64_t timestamp) {
  // The leading dot keeps an unfinished copy out of list_backups(), since parse_file_name() wants
  // the prefix at the very start.
  return "." + file_name(timestamp) + std::string(kPartialSuffix);
}

std::optional<std::int64_t> parse_file_name(std::string_view name) {
  // The length test leaves at least one character between prefix and suffix and keeps both
  // substr() calls in range.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  return parse_compact(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

bool is_own_backup(const fs::path& file) {
  // Name and type come before the open, which could block on a named pipe.
  if (!parse_file_name(file.filename().string()) || !regular_file(file)) return false;
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 100> header{};
  // A file shorter than the 100 bytes of a SQLite header fails this read and is not a backup.
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return false;
  // The length is given because the 16 bytes end in a zero, at which a plain C string would stop
  // short.
  static constexpr std::string_view kMagic("SQLite format 3\0", 16);
  if (std::string_view(reinterpret_cast<const char*>(header.data()), 16) != kMagic) return false;
  return read_be32(header.data() + 68) == kApplicationId;
}

std::vector<BackupInfo> list_backups(const fs::path& folder) {
  std::vector<BackupInfo> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list here, not an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    auto timestamp = parse_file_name(entry.path().filename().string());
    if (!timestamp || !is_own_backup(entry.path())) continue;
    std::error_code size_ec;
    auto size = fs::file_size(entry.path(), size_ec);
    if (size_ec) continue;
    out.push_back({*timestamp, entry.path(), size, 1});
  }
  std::sort(out.begin(), out.end(),
            [](const BackupInfo& a, const BackupInfo& b) { return a.timestamp > b.timestamp; });
  return out;
}

void apply_retention(const fs::path& folder, std::size_t keep) {
  auto backups = list_backups(folder);
  // With keep at 10 and 12 backups, indexes 10 and 11 go, the two oldest. A file that cannot be
  // removed is left without an error.
  for (std::size_t i = keep; i < backups.size(); ++i) {
    std::error_code ec;
    fs::remove(backups[i].path, ec);
  }
  // A copy interrupted by a crash leaves its partial file; only one copy runs at a time, and
  // retention runs after it, so every partial file left is stale.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // Without its dot and suffix the name must be a full backup name. The application id is not
    // asked for, because a copy gets it only near its end.
    if (name.size() <= 1 + kPartialSuffix.size() || name.front() != '.' ||
        name.substr(name.size() - kPartialSuffix.size()) != kPartialSuffix ||
        !parse_file_name(name.substr(1, name.size() - 1 - kPartialSuffix.size())) ||
        !regular_file(entry.path())) {
      continue;
    }
    std::error_code remove_ec;
    fs::remove(entry.path(), remove_ec);
  }
}

std::optional<std::int64_t> parse_time(const json& value) {
  if (value.is_number_integer()) {
    auto ms = value.get<std::int64_t>();
    // An unsigned number too large for int64 turns negative in the conversion and is refused here
    // too.
    return ms >= 0 ? std::optional(ms) : std::nullopt;
  }
  if (value.is_number_float()) {
    double ms = value.get<double>();
    // The range is tested before the cast, which is undefined for values int64 cannot hold. Up to
    // 9e15 a double holds whole numbers exactly, so the last test refuses just those with a
    // fraction, such as 1.5.
    if (ms < 0 || ms > 9e15 || ms != static_cast<double>(static_cast<std::int64_t>(ms)))
      return std::nullopt;
    return static_cast<std::int64_t>(ms);
  }
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  // YYYY-MM-DDTHH:MM:SS[.f...]Z
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' ||
      (text.back() != 'Z' && text.back() != 'z')) {
    return std::nullopt;
  }
  std::string_view view(text);
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!std::isdigit(static_cast<unsigned char>(view[i]))) return std::nullopt;
  }
  int ms = 0;
  // What stands between the seconds and the final Z: empty for a text of 20 characters, ".000" for
  // one of 24.
  std::string_view rest = view.substr(19, view.size() - 20);
  if (!rest.empty()) {
    // A dot without digits is refused, as all_digits() is false for empty text.
    if (rest.front() != '.' || !all_digits(rest.substr(1))) return std::nullopt;
    std::string fraction(rest.substr(1));
    // An exact time has no part below the millisecond.
    if (fraction.size() > 3 && fraction.find_first_not_of('0', 3) != std::string::npos)
      return std::nullopt;
    // Pads or cuts to three digits, so ".5" and ".5000" both give 500 ms.
    fraction.resize(3, '0');
    ms = number(std::string_view(fraction).substr(0, 3));
  }
  return utc_ms(number(view.substr(0, 4)), number(view.substr(5, 2)), number(view.substr(8, 2)),
                number(view.substr(11, 2)), number(view.substr(14, 2)), number(view.substr(17, 2)),
                ms);
}

std::optional<fs::path> named_folder(std::string_view text, std::string_view what) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  // A zero byte would end the path early in system calls, which would then use another folder than
  // the one named.
  if (text.find('\0') != std::string_view::npos)
    throw BackupError(BackupError::Kind::BadRequest, std::string(what) + " is not a valid path");
  fs::path folder(text);
  if (!folder.is_absolute()) {
    throw BackupError(BackupError::Kind::BadRequest,
                      std::string(what) + " must be an absolute path: " + std::string(text));
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw BackupError(BackupError::Kind::BadRequest,
                      std::string(what) + " is not an existing folder: " + std::string(text));
  }
  return folder;
}

}  // namespace sidecar::backup
