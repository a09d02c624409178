/*
 * Checks that text arriving in arbitrary chunks yields the same lines wherever the cuts fall, even
 * between a carriage return and its line feed.
 */
#include "server/line_splitter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::server {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    splitter.feed(chunk);
    while (auto line = splitter.next_line()) lines.push_back(*line);
  }
  // Text after the last line feed comes out only here; with none left, no extra empty line is
  // added.
  if (auto last = splitter.finish()) lines.push_back(*last);
  return lines;
}

TEST(LineSplitter, EndsLinesAtLineFeeds) {
  EXPECT_EQ(split({"a\nb\r\nc"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split({"one\r", "\ntw", "o\n"}), (std::vector<std::string>{"one", "two"}));
  // Only the carriage return directly before the line feed is dropped.
  EXPECT_EQ(split({"in\rside\n", "\r\r\n"}), (std::vector<std::string>{"in\rside", "\r"}));
  EXPECT_EQ(split({"\n\n"}), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(split({"last\r"}), (std::vector<std::string>{"last\r"}));
  EXPECT_TRUE(split({""}).empty());
}

}  // namespace
}  // namespace velmora::server
