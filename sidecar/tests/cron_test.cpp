// The cron parser and the next time an expression matches, in fixed time zones given by POSIX
// rules (so no time-zone database is needed), across daylight-saving days.
#include "tasks/cron.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace sidecar::tasks {
namespace {

// US Eastern: summer time from the second Sunday of March 02:00 to the first of November 02:00.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// Central Europe: from the last Sunday of March 02:00 to the last of October 03:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Puts the process into a time zone for the lifetime of the object and restores the former one
// afterwards. TZ belongs to the whole process, so two of these must not overlap on different
// threads. The C library is told to read TZ again by tzset() after each change.
class InZone {
 public:
  explicit InZone(const char* zone) {
    // The value is copied because setenv() may invalidate the pointer that getenv() returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A variable that was not set before is removed, not set to an empty string, because the two can
  // mean different zones. tzset() comes last so that it sees the restored value.
  ~InZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which is distinct from a TZ holding an empty string.
  std::optional<std::string> saved_;
};

// timegm() takes the fields as UTC whatever TZ says, so this works inside an InZone. The tm starts
// zeroed because strptime() fills in only what it parses.
std::int64_t utc(const std::string& text) {
  std::tm tm{};
  EXPECT_NE(::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << text;
  return static_cast<std::int64_t>(::timegm(&tm));
}

// The inverse of utc(), equally independent of TZ. The text takes 20 characters and a terminator,
// which fits the 32 bytes.
std::string utc_text(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Turns the three outcomes into one string: a time, "none" when no match is found, or "error: "
// with the parser's message. A table row can then compare plain text, and a mistyped expression
// shows its reason in the failure. The zone must be set before the call, since the fields are
// matched against local time.
std::string next_after(const std::string& cron, const std::string& after) {
  auto parsed = parse_cron(cron);
  auto* schedule = std::get_if<CronSchedule>(&parsed);
  if (!schedule) return "error: " + std::get<CronError>(parsed).message;
  auto next = next_cron_time(*schedule, utc(after));
  return next ? utc_text(*next) : "none";
}

// The expression is read in the zone while both times are UTC: "0 9" in New York in January is
// 14:00Z, and midnight in September is 04:00Z.
struct NextCase {
  const char* zone;
  const char* cron;
  const char* after;     // UTC
  const char* expected;  // UTC
  const char* why;
};

class NextTime : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextTime, IsTheFirstMatchingMinuteAfter) {
  const auto& c = GetParam();
  // The zone object has to live until the comparison below is done, as next_after() depends on it.
  InZone zone(c.zone);
  EXPECT_EQ(next_after(c.cron, c.after), c.expected) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NextTime,
    ::testing::Values(
        NextCase{kNewYork, "* * * * *", "2024-01-15T15:00:30Z", "2024-01-15T15:01:00Z",
                 "every minute: the next whole minute"},
        NextCase{kNewYork, "* * * * *", "2024-01-15T15:00:00Z", "2024-01-15T15:01:00Z",
                 "strictly after a matching minute"},
        NextCase{kNewYork, "*/15 * * * *", "2024-01-15T15:07:00Z", "2024-01-15T15:15:00Z",
                 "a step over the whole field"},
        NextCase{kNewYork, "5/20 * * * *", "2024-01-15T15:26:00Z", "2024-01-15T15:45:00Z",
                 "a start with a step runs to the field's end"},
        NextCase{kNewYork, "10-50/20 * * * *", "2024-01-15T15:31:00Z", "2024-01-15T15:50:00Z",
                 "a stepped range"},
        NextCase{kNewYork, "0 9 * * 1-5", "2024-01-19T14:00:00Z", "2024-01-22T14:00:00Z",
                 "weekdays at nine local time: Friday's run, then Monday's"},
        NextCase{kNewYork, "0 0 1,15 * *", "2024-01-01T05:00:00Z", "2024-01-15T05:00:00Z",
                 "a list of days"},
        NextCase{kNewYork, "0 12 * JAN,jul sun", "2024-01-01T12:00:00Z", "2024-01-07T17:00:00Z",
                 "month and weekday names, in any case"},
        NextCase{kNewYork, "0 12 * * 7", "2024-01-01T12:00:00Z", "2024-01-07T17:00:00Z",
                 "7 is Sunday too"},
        NextCase{kNewYork, "0 0 13 * 5", "2024-09-01T12:00:00Z", "2024-09-06T04:00:00Z",
                 "both day fields restricted: the 13th or a Friday, whichever comes first"},
        NextCase{kNewYork, "0 0 13 * 5", "2024-09-06T04:00:00Z", "2024-09-13T04:00:00Z",
                 "the next Friday is the 13th"},
        NextCase{kNewYork, "0 0 */2 * 5", "2024-09-01T12:00:00Z", "2024-09-13T04:00:00Z",
                 "a day field beginning with * joins the other: odd days that are Fridays"},
        NextCase{kNewYork, "0 0 29 2 *", "2024-03-01T05:00:00Z", "2028-02-29T05:00:00Z",
                 "the next 29 February, four years on"},
        NextCase{kNewYork, "59 23 31 12 *", "2025-01-01T04:59:00Z", "2026-01-01T04:59:00Z",
                 "the last minute of the year, a year later"},
        // Spring forward (2024-03-10): 02:00-02:59 do not exist in New York.
        NextCase{kNewYork, "30 2 * * *", "2024-03-09T08:00:00Z", "2024-03-11T06:30:00Z",
                 "a time in the gap is skipped that day"},
        NextCase{kNewYork, "0 3 * * *", "2024-03-09T09:00:00Z", "2024-03-10T07:00:00Z",
                 "03:00 on the short day is already summer time"},
        NextCase{kNewYork, "*/30 * * * *", "2024-03-10T06:30:00Z", "2024-03-10T07:00:00Z",
                 "from 01:30 EST straight to 03:00 EDT"},
        // Fall back (2024-11-03): 01:00-01:59 come twice in New York.
        NextCase{kNewYork, "30 1 * * *", "2024-11-02T16:00:00Z", "2024-11-03T05:30:00Z",
                 "a repeated time fires at its first occurrence"},
        NextCase{kNewYork, "30 1 * * *", "2024-11-03T05:30:00Z", "2024-11-04T06:30:00Z",
                 "and not again an hour later"},
        NextCase{kNewYork, "*/30 * * * *", "2024-11-03T05:30:00Z", "2024-11-03T07:00:00Z",
                 "the repeated hour's minutes fire once: from 01:30 EDT to 02:00 EST"},
        NextCase{kNewYork, "15 1 * * *", "2024-11-03T06:10:00Z", "2024-11-03T06:15:00Z",
                 "starting inside the repeat, its later occurrence still comes"},
        NextCase{kBerlin, "30 2 * * *", "2024-03-30T11:00:00Z", "2024-04-01T00:30:00Z",
                 "Berlin's gap on the last Sunday of March"},
        NextCase{kBerlin, "30 2 * * *", "2024-10-26T11:00:00Z", "2024-10-27T00:30:00Z",
                 "Berlin's repeat on the last Sunday of October: the first one"},
        NextCase{kBerlin, "30 2 * * *", "2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z",
                 "then the next day"},
        NextCase{"UTC0", "0 0 30 2 *", "2024-01-01T00:00:00Z", "none", "30 February never comes"}));

struct BadCase {
  const char* cron;
  const char* message;
};

class BadExpression : public ::testing::TestWithParam<BadCase> {};

// The type is asserted first because std::get would throw on a schedule. Messages are compared in
// full, so their wording is part of what callers may rely on.
TEST_P(BadExpression, IsRefusedWithItsReason) {
  auto parsed = parse_cron(GetParam().cron);
  ASSERT_TRUE(std::holds_alternative<CronError>(parsed)) << GetParam().cron;
  EXPECT_EQ(std::get<CronError>(parsed).message, GetParam().message);
}

// Shared by the rows with none, four and six fields, which must all give the same message.
constexpr const char* kFiveFields =
    "a cron expression has five fields: minute hour day-of-month month day-of-week";

// A message names the field, then the offending piece. A value of 60 is out of range, while a step
// of 0 or 61 is no step at all. A dash splits a range even when one side is missing, so "mon-" and
// "-5" both complain about an empty value.
INSTANTIATE_TEST_SUITE_P(
    Table, BadExpression,
    ::testing::Values(BadCase{"", kFiveFields}, BadCase{"* * * *", kFiveFields},
                      BadCase{"* * * * * *", kFiveFields},
                      BadCase{"60 * * * *", "minute: 60 is out of range 0-59"},
                      BadCase{"* 24 * * *", "hour: 24 is out of range 0-23"},
                      BadCase{"* * 0 * *", "day-of-month: 0 is out of range 1-31"},
                      BadCase{"* * * 13 *", "month: 13 is out of range 1-12"},
                      BadCase{"* * * * 8", "day-of-week: 8 is out of range 0-7"},
                      BadCase{"5-1 * * * *", "minute: the range 5-1 runs backwards"},
                      BadCase{"*/0 * * * *", "minute: \"0\" is not a step"},
                      BadCase{"*/61 * * * *", "minute: \"61\" is not a step"},
                      BadCase{"a * * * *", "minute: \"a\" is not a value"},
                      BadCase{"1,,2 * * * *", "minute: empty list item"},
                      BadCase{"* * * foo *", "month: \"foo\" is not a value"},
                      BadCase{"* * * * mon-", "day-of-week: \"\" is not a value"},
                      BadCase{"-5 * * * *", "minute: \"\" is not a value"}));

TEST(Cron, ReadsEveryFormOfAField) {
  // Leading, trailing and repeated blanks and a tab must all work as separators without producing
  // empty fields.
  auto parsed = parse_cron("  0,30   9-17/4\t* mar-may mon-fri ");
  ASSERT_TRUE(std::holds_alternative<CronSchedule>(parsed));
  const auto& schedule = std::get<CronSchedule>(parsed);
  EXPECT_EQ(schedule.minutes.count(), 2u);
  EXPECT_TRUE(schedule.minutes.test(0) && schedule.minutes.test(30));
  // 9-17/4 gives 9, 13 and 17, so the end of a range is included when a step lands on it. The bit
  // number is the value itself: March to May are bits 3 to 5, and Monday to Friday are bits 1 to 5
  // with Sunday at 0.
  EXPECT_EQ(schedule.hours.to_ulong(), (1ul << 9) | (1ul << 13) | (1ul << 17));
  EXPECT_EQ(schedule.months.to_ulong(), (1ul << 3) | (1ul << 4) | (1ul << 5));
  EXPECT_EQ(schedule.weekdays.to_ulong(), 0b0111110ul);
  // The flags record whether a day field was left open. Here the day of the month is "*" and the
  // weekday is not, so the weekday alone decides the date.
  EXPECT_TRUE(schedule.any_day);
  EXPECT_FALSE(schedule.any_weekday);
}

}  // namespace
}  // namespace sidecar::tasks
