/*
 * Fixes the exact text of a log line and shows which events reach a capture. The format tests
 * build a Record by hand around a fixed time, which keeps the expected strings constant, and pass
 * it straight to format_line. A Record is given the addresses of its fields and spans, so those
 * vectors are locals that outlive the call. The capture test goes through the logging functions
 * instead, with a filter and an entered span.
 */
#include <gtest/gtest.h>

#include "logging/logger.hpp"

namespace velmora::logging {
namespace {

using namespace std::chrono;

// Counts from the Unix epoch: 1'797'400'000'123'456 is 1,797,400,000 seconds plus 123,456
// microseconds, which become the six digits after the point.
system_clock::time_point at(long long micros) {
  return system_clock::time_point(microseconds(micros));
}

TEST(Format, TimeIsUtcWithMicroseconds) {
  EXPECT_EQ(format_time(at(1'797'400'000'123'456LL)), "2026-12-16T05:46:40.123456Z");
  EXPECT_EQ(format_time(at(0)), "1970-01-01T00:00:00.000000Z");
}

TEST(Format, LineHoldsLevelSpansTargetMessageAndFields) {
  std::vector<Field> fields = {Field::number("port", 4096), Field::text("path", "C:\\a \"b\"\n"),
                               Field::optional<int>("code", 1),
                               Field::optional<int>("signal", std::nullopt)};
  // Spans are written outermost first and joined by colons, each with its own fields in braces,
  // giving sidecar:outer{n=2}.
  std::vector<std::string> spans = {"sidecar", Span("outer", {Field::number("n", 2)}).written()};
  Record record{at(0), Level::Info, "velmora_command_lib::cli", "Spawning", &fields, &spans};
  EXPECT_EQ(format_line(record, false),
            "1970-01-01T00:00:00.000000Z  INFO sidecar:outer{n=2}: velmora_command_lib::cli: "
            "Spawning port=4096 path=\"C:\\\\a \\\"b\\\"\\n\" code=Some(1) signal=None\n");
}

TEST(Format, LevelsAreRightAligned) {
  std::vector<Field> none;
  // Levels fill five columns, so INFO and WARN get a leading blank and follow the time after two
  // spaces.
  for (auto [level, text] : {std::pair{Level::Error, "ERROR"},
                             {Level::Warn, " WARN"},
                             {Level::Info, " INFO"},
                             {Level::Debug, "DEBUG"},
                             {Level::Trace, "TRACE"}}) {
    Record record{at(0), level, "t", "m", &none, nullptr};
    EXPECT_EQ(format_line(record, false),
              std::string("1970-01-01T00:00:00.000000Z ") + text + " t: m\n");
  }
}

TEST(Format, ColourChangesNothingButEscapeCodes) {
  std::vector<Field> fields = {Field::number("port", 1)};
  Record record{at(0), Level::Warn, "velmora_command_lib", "message", &fields, nullptr};
  std::string coloured = format_line(record, true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  std::string stripped;
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    if (coloured[i] == '\x1b') {
      // Jumps to the "m" that closes the colour sequence; the loop's own ++i then steps past it.
      i = coloured.find('m', i);
      continue;
    }
    stripped += coloured[i];
  }
  EXPECT_EQ(stripped, format_line(record, false));
}

TEST(Capture, ReceivesFilteredEventsInOrder) {
  std::vector<std::string> lines;
  {
    // Lives only for the inner block, so the line logged after the block must not be added to the
    // two captured ones.
    ScopedCapture capture([&](const std::string& line) { lines.push_back(line); },
                          Filter::default_filter());
    info(kLib, "first");
    debug(kLib, "hidden");
    info("other_library", "hidden too");
    Span span("sidecar");
    // Entering the span puts "sidecar" before the target of the next line; the first line was
    // logged outside it and has no such prefix.
    SpanGuard entered(span);
    info(kCli, "second");
  }
  info(kLib, "after the capture");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" INFO velmora_command_lib: first\n"), std::string::npos);
  EXPECT_NE(lines[1].find(" INFO sidecar: velmora_command_lib::cli: second\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora::logging
