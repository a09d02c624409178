/*
 * Pins the exact HTML that render_markdown produces, down to blanks and line ends. Links get
 * attributes that open them outside the page, dangerous destinations are written empty, and raw
 * HTML is replaced by a comment. The helpers that judge a destination and escape href and
 * attribute text are also called directly, with inputs that are awkward to reach through Markdown.
 */
#include "markdown/markdown.hpp"

#include <gtest/gtest.h>

namespace velmora::markdown {
namespace {

// The end shared by the expected opening tags. In browsers, noopener denies the opened page a
// handle on this one and noreferrer withholds the address it came from.
constexpr std::string_view kOutside =
    R"( class="external-link" target="_blank" rel="noopener noreferrer">)";

// Builds an expected opening tag from its href and optional title; the caller adds the link text
// and the closing tag.
std::string anchor(std::string_view attributes) {
  return "<a " + std::string(attributes) + std::string(kOutside);
}

TEST(Markdown, LinksOpenOutsideThePage) {
  struct Case {
    std::string markdown;
    std::string html;
  };
  const Case cases[] = {
      {"", ""},
      {"[a](http://x.com)", "<p>" + anchor(R"(href="http://x.com")") + "a</a></p>\n"},
      {R"([a](http://x.com "T <q> \"x\" & y"))",
       "<p>" + anchor(R"(href="http://x.com" title="T &lt;q&gt; &quot;x&quot; &amp; y")") +
           "a</a></p>\n"},
      {"see www.example.com or ada@example.org",
       "<p>see " + anchor(R"(href="http://www.example.com")") + "www.example.com</a> or " +
           anchor(R"(href="mailto:ada@example.org")") + "ada@example.org</a></p>\n"},
      {"<https://a.b/c?d=1&e=2>", "<p>" + anchor(R"(href="https://a.b/c?d=1&amp;e=2")") +
                                      "https://a.b/c?d=1&amp;e=2</a></p>\n"},
      {"[r]\n\n[r]: http://ref \"Ref\"",
       "<p>" + anchor(R"(href="http://ref" title="Ref")") + "r</a></p>\n"},
      {"[*em* ![i](p.png)](http://l)", "<p>" + anchor(R"(href="http://l")") +
                                           R"(<em>em</em> <img src="p.png" alt="i" /></a></p>)" +
                                           "\n"},
      {"![i](p.png)", "<p><img src=\"p.png\" alt=\"i\" /></p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_markdown(c.markdown), c.html) << c.markdown;
}

TEST(Markdown, DangerousDestinationsAreWrittenEmpty) {
  // The link element and its text remain and just the destination is emptied; the scheme is
  // recognised in mixed case.
  EXPECT_EQ(render_markdown("[j](JavaScript:alert(1))"),
            "<p>" + anchor(R"(href="")") + "j</a></p>\n");
  EXPECT_EQ(render_markdown("[d](data:image/png;base64,AA)"),
            "<p>" + anchor(R"(href="data:image/png;base64,AA")") + "d</a></p>\n");
  EXPECT_EQ(render_markdown("![x](javascript:alert(1))"), "<p><img src=\"\" alt=\"x\" /></p>\n");
  struct Case {
    std::string destination;
    bool dangerous;
  };
  const Case cases[] = {
      {"javascript:x", true},         {"VBScript:x", true},         {"file:///etc/passwd", true},
      {"data:text/html,x", true},     {"DATA:IMAGE/WEBP;x", false}, {"data:image/svg+xml,x", true},
      {"http://javascript:x", false}, {"javascript", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_dangerous_destination(c.destination), c.dangerous) << c.destination;
}

TEST(Markdown, HrefAndTitleEscaping) {
  struct Case {
    std::string destination;
    std::string href;
  };
  const Case cases[] = {
      {"http://x/a b\"\xC3\xA9", "http://x/a%20b%22%C3%A9"},
      {"a%20b%zz%4", "a%20b%25zz%254"},
      {"?a=1&b='c'", "?a=1&amp;b=&#x27;c&#x27;"},
      {std::string("a\0b", 3), "a%EF%BF%BDb"},
      {"<[\\^`{|}]>", "%3C%5B%5C%5E%60%7B%7C%7D%5D%3E"},
      {"@!#$()*+,-./:;=?_~", "@!#$()*+,-./:;=?_~"},
      {"http://[fe80::1%25eth0]/a b", "http://[fe80::1%25eth0]/a%20b"},
      {"Http://[::1]:8080/[x]", "Http://[::1]:8080/%5Bx%5D"},
      // Only a lower-case "s" may follow "http" in the kept host.
      {"HTTPS://[::1]/", "HTTPS://%5B::1%5D/"},
      {"http://[zz]/", "http://%5Bzz%5D/"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_href(c.destination), c.href) << c.destination;
  // The explicit length 6 keeps the trailing NUL in the string. Unlike in an href, the apostrophe
  // stays as it is.
  EXPECT_EQ(escape_attribute_text(std::string("\"&<>'\0", 6)), "&quot;&amp;&lt;&gt;'\xEF\xBF\xBD");
}

TEST(Markdown, RawHtmlNeverPasses) {
  // The script block disappears as a whole, content included. Inline tags are replaced one by one,
  // so the "y" between them stays as text.
  EXPECT_EQ(render_markdown("<script>alert(1)</script>\n\ntext <span onclick=\"x()\">y</span>"),
            "<!-- raw HTML omitted -->\n<p>text <!-- raw HTML omitted -->y<!-- raw HTML omitted "
            "--></p>\n");
}

TEST(Markdown, ExtensionsOnAndOff) {
  // The colons in the second row set the alignment, which is repeated on each header and body
  // cell.
  EXPECT_EQ(render_markdown("| a | b |\n|:-|-:|\n| 1 | 2 |"),
            "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n"
            "</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
            "<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>\n");
  EXPECT_EQ(render_markdown("~~gone~~\n\n- [x] done\n- [ ] todo"),
            "<p><del>gone</del></p>\n<ul>\n"
            "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
            "<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n</ul>\n");
  // Superscript, heading anchors, smart punctuation and hard breaks stay off.
  EXPECT_EQ(render_markdown("2^10^ \"q\" -- x\ny\n\n# Head"),
            "<p>2^10^ &quot;q&quot; -- x\ny</p>\n<h1>Head</h1>\n");
}

}  // namespace
}  // namespace velmora::markdown
