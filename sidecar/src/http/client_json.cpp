#include "http/client_json.hpp"

namespace sidecar::http {
namespace {

using json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<json>;

// The library's own tree builder, stopped (by answering false) at the first array or object
// deeper than the limit. The parser calls these members by name, so hiding the base's is enough.
class BoundedParser : public DomParser {
 public:
  explicit BoundedParser(json& result) : DomParser(result, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t size) { return deeper() && DomParser::start_object(size); }
  bool start_array(std::size_t size) { return deeper() && DomParser::start_array(size); }
  bool end_object() {
    --depth_;
    return DomParser::end_object();
  }
  bool end_array() {
    --depth_;
    return DomParser::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool deeper() {
    too_deep_ = ++depth_ > kJsonDepthLimit;
    return !too_deep_;
  }
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

ClientJson parse_client_json(std::string_view text) {
  ClientJson parsed;
  BoundedParser parser(parsed.value);
  if (json::sax_parse(text, &parser)) return parsed;
  parsed.value = json(json::value_t::discarded);
  parsed.error = parser.too_deep() ? "The request body is nested deeper than " +
                                         std::to_string(kJsonDepthLimit) + " levels"
                                   : "The request body is not valid JSON";
  return parsed;
}

}  // namespace sidecar::http
