#include "text/text.hpp"

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

TEST(Text, LossyUtf8ReplacesEachIllFormedSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one subpart, then the next character stands.
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      // Overlong forms and surrogates are refused byte by byte.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
}

TEST(Text, AcceptsOnlyWellFormedUtf8) {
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

TEST(Text, Utf16ReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_lossy(u"C:\\\u00E9\U0001F600"), "C:\\\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_lossy(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Text, TrimmingUsesUnicodeWhiteSpaceThenQuotes) {
  // U+3000 ideographic space, U+0085 next line and U+00A0 no-break space are white space;
  // U+200B zero width space is not.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80\xC2\x85 x y\t\xC2\xA0\r\n"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_name("  \"\" code \"\"  "), " code ");
  EXPECT_EQ(trim_name(" \" \" "), " ");
  EXPECT_EQ(trim_name("\"\" \"\t"), " ");
  EXPECT_EQ(trim_name(" \"\"\"  "), "");
}

TEST(Text, CaseFoldingTouchesOnlyAscii) {
  EXPECT_TRUE(equals_ignore_ascii_case("Code.EXE", "code.exe"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é stay apart
  EXPECT_EQ(find_ignore_ascii_case("C:\\App.ExE --x", ".exe"), 6u);
  EXPECT_EQ(find_ignore_ascii_case("none", ".exe"), std::string_view::npos);
}

}  // namespace
}  // namespace velmora::text
