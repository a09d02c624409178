// Markdown to an HTML fragment: CommonMark with tables, strikethrough, autolinks and task
// lists. Raw HTML never passes, and every link opens outside the page.
#pragma once

#include <string>
#include <string_view>

namespace velmora::markdown {

std::string render_markdown(std::string_view markdown);

// The byte rules of a link's href and of an attribute's text; exposed for their tests.
std::string escape_href(std::string_view destination);
std::string escape_attribute_text(std::string_view text);
// javascript:, vbscript:, file: and data: (except png, gif, jpeg and webp images), any case.
bool is_dangerous_destination(std::string_view destination);

}  // namespace velmora::markdown
