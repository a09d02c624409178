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
  if (auto last = splitter.finish()) lines.push_back(*last);
  return lines;
}

TEST(LineSplitter, EndsLinesAtLineFeeds) {
  EXPECT_EQ(split({"a\nb\r\nc"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split({"one\r", "\ntw", "o\n"}), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(split({"in\rside\n", "\r\r\n"}), (std::vector<std::string>{"in\rside", "\r"}));
  EXPECT_EQ(split({"\n\n"}), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(split({"last\r"}), (std::vector<std::string>{"last\r"}));
  EXPECT_TRUE(split({""}).empty());
}

TEST(LineText, AcceptsOnlyWellFormedUtf8) {
  for (const char* valid : {"", "plain", "gr\xC3\xBC\xC3\x9F", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                            "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(valid)) << valid;
  }
  for (const char* invalid : {"\xFF", "\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                              "\xF4\x90\x80\x80", "\xC3", "ok\xE2\x82", "\xF8\x88\x80\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(invalid)) << invalid;
  }
  EXPECT_TRUE(is_valid_utf8(std::string("nul\0inside", 10)));
}

}  // namespace
}  // namespace velmora::server
