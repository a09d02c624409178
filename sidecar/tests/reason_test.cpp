// The reason phrase of an error answer: one line of printable ASCII, scrubbed and bounded.
#include "http/reason.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sidecar::http {
namespace {

TEST(ReasonPhrase, MakesOneShortLineOfPrintableAscii) {
  const std::string long_word(200, 'x');
  const std::string words = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
    return text;
  }();
  struct Case {
    std::string input;
    std::string expected;
  };
  for (const auto& [input, expected] : {
           Case{"options.baseURL must be an http:// or https:// URL",
                "options.baseURL must be an http:// or https:// URL"},
           Case{"Author identity unknown\n\n*** Please tell me who you are.\r\n\tRun",
                "Author identity unknown *** Please tell me who you are. Run"},
           Case{"  Zu gro\u00df f\u00fcr \u00c4rger \u2026 \u201cok\u201d \u2013 caf\u00e9  ",
                "Zu gross fuer Aerger ... \"ok\" - cafe"},
           Case{"emoji \U0001F600 and \u4e2d\u6587 dropped", "emoji and dropped"},
           Case{"bad \xff\xfe bytes \xc3", "bad bytes"},
           Case{"bell\a and nul" + std::string(1, '\0') + "end", "bell and nul end"},
           Case{"key sk-proj-AbCdEf0123456789xyzXYZ refused", "key [REDACTED] refused"},
           Case{"\n\t \u2003", ""},
           Case{long_word, std::string(157, 'x') + "..."},
       }) {
    EXPECT_EQ(reason_phrase(input), expected) << input;
  }
  // A long text is cut at a word, within the limit.
  std::string cut = reason_phrase(words);
  EXPECT_LE(cut.size(), kReasonLimit);
  EXPECT_GT(cut.size(), kReasonLimit - 30);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_EQ(words.substr(0, cut.size() - 3), cut.substr(0, cut.size() - 3));
  EXPECT_NE(cut[cut.size() - 4], ' ');
  EXPECT_EQ(words[cut.size() - 3], ' ');
}

}  // namespace
}  // namespace sidecar::http
