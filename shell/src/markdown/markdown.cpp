#include "markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/buffer.h>
#include <cmark-gfm/render.h>

#include <array>
#include <memory>
#include <mutex>

#include "text/text.hpp"

namespace velmora::markdown {

namespace {

// Raw HTML is omitted (each block and span becomes "<!-- raw HTML omitted -->") and dangerous
// image sources are blanked, since CMARK_OPT_UNSAFE stays off; every other option is off too.
constexpr int kOptions = CMARK_OPT_DEFAULT;
constexpr std::array<const char*, 4> kExtensions = {"table", "strikethrough", "autolink",
                                                    "tasklist"};

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
struct ExtensionFree {
  void operator()(cmark_syntax_extension* extension) const {
    cmark_syntax_extension_free(cmark_get_default_mem_allocator(), extension);
  }
};
struct HtmlFree {
  void operator()(char* html) const { cmark_get_default_mem_allocator()->free(html); }
};

void ensure_extensions_registered() {
  // The library's own registration is not guarded against concurrent first calls.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         text::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Length of a leading "http[s]://[v6 address[%25zone]]", which is written unchanged.
std::size_t ipv6_host_prefix(std::string_view url) {
  if (!starts_with_ignore_case(url, "http")) return 0;
  std::size_t pos = 4;
  if (pos < url.size() && url[pos] == 's') ++pos;
  if (url.substr(pos, 4) != "://[") return 0;
  pos += 4;
  std::size_t address = pos;
  while (pos < url.size() && (is_hex(url[pos]) || url[pos] == ':')) ++pos;
  if (pos == address) return 0;
  if (url.substr(pos, 3) == "%25") {
    std::size_t zone = pos + 3;
    std::size_t end = zone;
    while (end < url.size() && text::is_ascii_alnum(url[end])) ++end;
    if (end > zone) pos = end;
  }
  if (pos >= url.size() || url[pos] != ']') return 0;
  return pos + 1;
}

bool is_href_safe(char c) {
  static constexpr std::string_view kSafe = "@!#$()*+,-./:;=?_~";
  return text::is_ascii_alnum(c) || kSafe.find(c) != std::string_view::npos;
}

void put(cmark_html_renderer* renderer, std::string_view text) {
  cmark_strbuf_put(renderer->html, reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<bufsize_t>(text.size()));
}

// Writes a link as an anchor that opens outside the page; the renderer writes its children
// between the two tags. The renderer decides on line feeds from what its buffer ends with,
// so nothing more is needed for the blocks that follow.
void external_link_formatter(cmark_syntax_extension*, cmark_html_renderer* renderer,
                             cmark_node* node, cmark_event_type event, int) {
  if (event == CMARK_EVENT_EXIT) {
    put(renderer, "</a>");
    return;
  }
  std::string tag = "<a href=\"";
  const char* url = cmark_node_get_url(node);
  std::string_view destination = url != nullptr ? url : "";
  if (!is_dangerous_destination(destination)) tag += escape_href(destination);
  tag += '"';
  const char* title = cmark_node_get_title(node);
  if (title != nullptr && *title != '\0') {
    tag += " title=\"" + escape_attribute_text(title) + "\"";
  }
  tag += " class=\"external-link\" target=\"_blank\" rel=\"noopener noreferrer\">";
  put(renderer, tag);
}

}  // namespace

bool is_dangerous_destination(std::string_view destination) {
  for (std::string_view image :
       {"data:image/png", "data:image/gif", "data:image/jpeg", "data:image/webp"}) {
    if (starts_with_ignore_case(destination, image)) return false;
  }
  for (std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"}) {
    if (starts_with_ignore_case(destination, scheme)) return true;
  }
  return false;
}

std::string escape_href(std::string_view destination) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::size_t kept = ipv6_host_prefix(destination);
  std::string out(destination.substr(0, kept));
  for (std::size_t i = kept; i < destination.size(); ++i) {
    char c = destination[i];
    if (is_href_safe(c)) {
      out += c;
    } else if (c == '%') {
      if (i + 2 < destination.size() && is_hex(destination[i + 1]) && is_hex(destination[i + 2])) {
        out.append(destination.substr(i, 3));
        i += 2;
      } else {
        out += "%25";
      }
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else if (c == '\0') {
      out += "%EF%BF%BD";
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    }
  }
  return out;
}

std::string escape_attribute_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_markdown(std::string_view markdown) {
  ensure_extensions_registered();
  // The renderer hands a node to the render function of the extension the node carries; so
  // marking every link with this one gives links our own writer and leaves every other node
  // to the renderer's default. Declared first: the document's nodes point to it until freed.
  std::unique_ptr<cmark_syntax_extension, ExtensionFree> links(
      cmark_syntax_extension_new("velmora-external-links"));
  cmark_syntax_extension_set_html_render_func(links.get(), external_link_formatter);
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(kOptions));
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));

  {
    std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document.get()));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_LINK) {
        cmark_node_set_syntax_extension(node, links.get());
      }
    }
  }
  std::unique_ptr<char, HtmlFree> html(cmark_render_html(
      document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  return html ? std::string(html.get()) : std::string();
}

}  // namespace velmora::markdown
