// Five-field cron expressions (minute hour day-of-month month day-of-week) and the next time
// one matches in the process's local time zone. Lists, ranges, steps and month and weekday
// names are understood; when both day fields are restricted a day matches either of them.
// A wall-clock time that a daylight-saving change skips does not fire; one that it repeats
// fires once, at its first occurrence.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sidecar::tasks {

struct CronSchedule {
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days;      // 1-31
  std::bitset<13> months;    // 1-12
  std::bitset<7> weekdays;   // 0 (Sunday) - 6
  bool any_day = false;      // the day-of-month field begins with "*"
  bool any_weekday = false;  // the day-of-week field begins with "*"
};

struct CronError {
  std::string message;
};

std::variant<CronSchedule, CronError> parse_cron(std::string_view text);

// The first matching minute strictly after `after` (seconds since the epoch), in seconds;
// nullopt when none comes within the next eight years.
std::optional<std::int64_t> next_cron_time(const CronSchedule& schedule, std::int64_t after);

}  // namespace sidecar::tasks
