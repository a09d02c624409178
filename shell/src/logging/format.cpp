/*
 * Turns a log record into one text line, with or without terminal colours. The line is built left
 * to right: UTC time, padded level, enclosing spans, target, message, then the fields as
 * name=value pairs. The same record can be formatted twice, since nothing in it is changed. A
 * separate helper puts text in quotes and escapes control characters.
 */
#include <cstdio>
#include <ctime>

#include "record.hpp"

namespace velmora::logging {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";

// Standard terminal foreground colours: red, yellow, green, blue and magenta, from Error to Trace.
std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

void append_styled(std::string& line, std::string_view text, std::string_view style, bool colour) {
  if (colour) line += style;
  line += text;
  // The reset follows each styled piece, so a style never runs on into the text after it.
  if (colour) line += kReset;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string format_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  long fraction = static_cast<long>(micros % 1'000'000);
  // Division rounds toward zero, so times before 1970 leave a negative remainder. One microsecond
  // before the epoch gives 0 s and -1, corrected here to -1 s and 999999.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return "<unknown time>";
  char text[40];
  int length =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                    utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  // Years outside 0 to 9999 would break the fixed-width form, so they are refused.
  if (length <= 0 || utc.tm_year + 1900 > 9999 || utc.tm_year + 1900 < 0) return "<unknown time>";
  return std::string(text, static_cast<std::size_t>(length));
}

std::string format_line(const Record& record, bool colour) {
  std::string line;
  line.reserve(96 + record.message.size());
  append_styled(line, format_time(record.time), kDim, colour);
  line += ' ';

  std::string_view name = level_name(record.level);
  // Pads on the left to five characters, so "INFO" becomes " INFO". A level name longer than five
  // would wrap this unsigned subtraction around.
  std::string level(5 - name.size(), ' ');
  level += name;
  append_styled(line, level, level_colour(record.level), colour);
  line += ' ';

  if (record.spans != nullptr && !record.spans->empty()) {
    // Spans run from outermost to innermost: "outer" and "inner" print as "outer:inner: ".
    for (const auto& span : *record.spans) {
      append_styled(line, span, kBold, colour);
      line += ':';
    }
    line += ' ';
  }

  append_styled(line, record.target, kDim, colour);
  line += ": ";

  line += record.message;
  // The target already ended in a space, so with an empty message the first field needs no
  // separator.
  bool first = record.message.empty();
  if (record.fields != nullptr) {
    for (const auto& field : *record.fields) {
      if (!first) line += ' ';
      first = false;
      if (colour) line += kDim;
      line += field.name;
      line += '=';
      if (colour) line += kReset;
      line += field.value;
    }
  }
  line += '\n';
  return line;
}

}  // namespace velmora::logging
