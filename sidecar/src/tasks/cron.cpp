/*
 * Turns cron text into bit sets of allowed values, then walks the local calendar to find the next
 * minute those sets accept. parse_cron splits the text on whitespace and sends each field through
 * parse_field, which expands lists, ranges and steps by way of field_value; the first CronError
 * met is returned as it is. next_cron_time steps over day numbers, tests each day against the sets
 * and asks instant_of to turn a matching wall-clock minute into epoch seconds. Nothing is kept
 * between calls apart from constant tables, but the results depend on the process's time zone.
 */
#include "tasks/cron.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <vector>

namespace sidecar::tasks {
namespace {

// The limits are inclusive and are also used to build the error messages, so widening one changes
// both what is accepted and what the user reads.
struct FieldSpec {
  const char* name;
  int min;
  int max;
  const std::array<const char*, 12>* names;  // names[i] stands for min + i
};

constexpr std::array<const char*, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
// Seven names padded with nulls to twelve, so that days and months fit the one array type
// FieldSpec points to.
constexpr std::array<const char*, 12> kDayNames = {
    "sun", "mon", "tue", "wed", "thu", "fri", "sat", nullptr, nullptr, nullptr, nullptr, nullptr};

// Day of week 7 is Sunday as well; it is folded onto 0 once the field is read.
constexpr std::array<FieldSpec, 5> kFields = {{{"minute", 0, 59, nullptr},
                                               {"hour", 0, 23, nullptr},
                                               {"day-of-month", 1, 31, nullptr},
                                               {"month", 1, 12, &kMonthNames},
                                               {"day-of-week", 0, 7, &kDayNames}}};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Takes the text only if all of it is a number: from_chars must stop exactly at the end, so "5x"
// gives nullopt. A minus sign does parse, which leaves negative values to the callers' range
// checks.
std::optional<int> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One value of a field: a number or, where the field has them, a three-letter name.
std::variant<int, CronError> field_value(const FieldSpec& spec, std::string_view text) {
  std::optional<int> value = whole_number(text);
  if (!value && spec.names) {
    std::string name = lower(text);
    for (std::size_t i = 0; i < spec.names->size(); ++i) {
      // The null test must come first, because comparing a string with a null pointer is
      // undefined. For months "mar" sits at index 2 and gives 1 + 2 = 3.
      if ((*spec.names)[i] && name == (*spec.names)[i]) value = spec.min + static_cast<int>(i);
    }
  }
  if (!value) {
    return CronError{std::string(spec.name) + ": \"" + std::string(text) + "\" is not a value"};
  }
  if (*value < spec.min || *value > spec.max) {
    return CronError{std::string(spec.name) + ": " + std::to_string(*value) + " is out of range " +
                     std::to_string(spec.min) + "-" + std::to_string(spec.max)};
  }
  return *value;
}

// A comma-separated list of "*", "a", "a-b", each optionally followed by "/step".
std::variant<std::vector<bool>, CronError> parse_field(const FieldSpec& spec,
                                                       std::string_view text) {
  // Indexed by the value itself, hence max + 1 entries; for fields that start at 1, entry 0 stays
  // false.
  std::vector<bool> set(static_cast<std::size_t>(spec.max + 1), false);
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Catches a leading, doubled or trailing comma: after "1," the next item starts at the end of
    // the text and is empty.
    if (item.empty()) return CronError{std::string(spec.name) + ": empty list item"};

    int step = 1;
    bool stepped = false;
    if (auto slash = item.find('/'); slash != std::string_view::npos) {
      auto parsed = whole_number(item.substr(slash + 1));
      if (!parsed || *parsed < 1 || *parsed > spec.max - spec.min + 1) {
        return CronError{std::string(spec.name) + ": \"" + std::string(item.substr(slash + 1)) +
                         "\" is not a step"};
      }
      step = *parsed;
      stepped = true;
      item = item.substr(0, slash);
    }
    int low = spec.min;
    int high = spec.max;
    if (item != "*") {
      auto dash = item.find('-');
      auto first = field_value(spec, item.substr(0, dash));
      if (auto* error = std::get_if<CronError>(&first)) return *error;
      low = std::get<int>(first);
      // In the minute field "10/20" gives 10, 30 and 50, while a plain "10" gives 10 alone.
      high = stepped ? spec.max : low;  // "a/step" runs from a to the field's end
      if (dash != std::string_view::npos) {
        auto last = field_value(spec, item.substr(dash + 1));
        if (auto* error = std::get_if<CronError>(&last)) return *error;
        high = std::get<int>(last);
        // Ranges do not wrap. Since "sun" reads as 0, "fri-sun" ends here, whereas "fri-7" covers
        // Friday to Sunday.
        if (high < low) {
          return CronError{std::string(spec.name) + ": the range " + std::string(item) +
                           " runs backwards"};
        }
      }
    }
    for (int value = low; value <= high; value += step) set[static_cast<std::size_t>(value)] = true;

    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return set;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the year's end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round the 400-year era
  // down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. For 1970-01-01 the month counts as 10, giving (153 * 10 +
  // 2) / 5 = 306; the era is 4, the day within it 135080, and 4 * 146097 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Undoes days_from_civil step by step. Day 0 gives era 4, year of era 369, day of year 306 and
// month index 10, which is January; the final (m <= 2) then moves 1969 on to 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Sunday is 0, as in the weekday set. Day 0 gives 4, a Thursday; the second branch keeps the
// remainder from going negative, so day -5 gives 0 + 6, a Saturday.
unsigned weekday_of(std::int64_t days) {
  return static_cast<unsigned>(days >= -4 ? (days + 4) % 7 : (days + 5) % 7 + 6);
}

// The earliest instant after `after` whose local time reads exactly this wall-clock minute;
// a skipped minute has none, a repeated one two.
std::optional<std::int64_t> instant_of(const Civil& date, int hour, int minute,
                                       std::int64_t after) {
  std::optional<std::int64_t> best;
  // Asks for standard time, daylight time and the library's own choice, because a repeated minute
  // is a different instant under each of the first two.
  for (int dst : {0, 1, -1}) {
    std::tm wall{};
    wall.tm_year = static_cast<int>(date.year - 1900);
    wall.tm_mon = static_cast<int>(date.month) - 1;
    wall.tm_mday = static_cast<int>(date.day);
    wall.tm_hour = hour;
    wall.tm_min = minute;
    wall.tm_isdst = dst;
    std::time_t t = std::mktime(&wall);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    // mktime shifts a time that does not exist, or one asked for with the wrong daylight flag,
    // instead of refusing it. Reading the result back exposes the shift: a skipped 02:30 comes
    // back as another hour and is dropped.
    if (back.tm_year != static_cast<int>(date.year - 1900) ||
        back.tm_mon != static_cast<int>(date.month) - 1 ||
        back.tm_mday != static_cast<int>(date.day) || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != 0) {
      continue;
    }
    if (t > after && (!best || t < *best)) best = t;
  }
  return best;
}

// A 29 February may be eight years away.
constexpr std::int64_t kHorizonDays = std::int64_t{8} * 366;

}  // namespace

std::variant<CronSchedule, CronError> parse_cron(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Trailing whitespace leaves an empty stretch here, which must not count as a sixth field.
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  if (fields.size() != kFields.size()) {
    return CronError{
        "a cron expression has five fields: minute hour day-of-month month day-of-week"};
  }

  CronSchedule schedule;
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    auto parsed = parse_field(kFields[f], fields[f]);
    if (auto* error = std::get_if<CronError>(&parsed)) return *error;
    const auto& set = std::get<std::vector<bool>>(parsed);
    for (std::size_t v = 0; v < set.size(); ++v) {
      if (!set[v]) continue;
      // The case numbers follow the order of kFields, so the two have to change together.
      switch (f) {
        case 0:
          schedule.minutes.set(v);
          break;
        case 1:
          schedule.hours.set(v);
          break;
        case 2:
          schedule.days.set(v);
          break;
        case 3:
          schedule.months.set(v);
          break;
        default:
          // Folds 7 onto 0, so "0", "7" and "0,7" give the same set.
          schedule.weekdays.set(v % 7);
          break;
      }
    }
  }
  schedule.any_day = fields[2].front() == '*';
  schedule.any_weekday = fields[4].front() == '*';
  return schedule;
}

std::optional<std::int64_t> next_cron_time(const CronSchedule& schedule, std::int64_t after) {
  std::time_t start_time = static_cast<std::time_t>(after);
  std::tm now{};
  if (!localtime_r(&start_time, &now)) return std::nullopt;
  // The search starts at the wall-clock minute after the one `after` falls in, so a minute
  // that a clock change repeats is not found a second time.
  int start_hour = now.tm_hour;
  int start_minute = now.tm_min + 1;
  std::int64_t first_day =
      days_from_civil(now.tm_year + 1900, static_cast<unsigned>(now.tm_mon + 1),
                      static_cast<unsigned>(now.tm_mday));
  // Carries by hand into the hour and the day: from 23:59 the search begins at 00:00 on the next
  // day number.
  if (start_minute == 60) {
    start_minute = 0;
    if (++start_hour == 24) {
      start_hour = 0;
      ++first_day;
    }
  }

  // The bound ends the search for dates that never come, such as 31 February. The longest gap
  // between leap days, 2096 to 2104, is 2921 days and fits within the 2928 searched.
  for (std::int64_t day = first_day; day < first_day + kHorizonDays; ++day) {
    Civil date = civil_from_days(day);
    if (!schedule.months.test(date.month)) continue;
    bool day_matches = schedule.days.test(date.day);
    bool weekday_matches = schedule.weekdays.test(weekday_of(day));
    bool matches = schedule.any_day || schedule.any_weekday ? day_matches && weekday_matches
                                                            : day_matches || weekday_matches;
    if (!matches) continue;
    bool first = day == first_day;
    for (int hour = first ? start_hour : 0; hour < 24; ++hour) {
      if (!schedule.hours.test(static_cast<std::size_t>(hour))) continue;
      int from = first && hour == start_hour ? start_minute : 0;
      for (int minute = from; minute < 60; ++minute) {
        if (!schedule.minutes.test(static_cast<std::size_t>(minute))) continue;
        // A minute the clock skips, or one whose instants are not after `after`, gives nullopt,
        // and the search moves on to the next minute.
        if (auto t = instant_of(date, hour, minute, after)) return *t;
      }
    }
  }
  return std::nullopt;
}

}  // namespace sidecar::tasks
