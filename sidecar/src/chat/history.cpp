/*
 * Converts between the parts a client sends, the parts kept in storage and the content pieces a
 * provider request is built from. prompt_parts checks new parts before they are stored. Later,
 * conversation passes stored messages through to_chat_message, which hands a user's attachments to
 * file_content, and then joins neighbours of the same role.
 */
#include "chat/history.hpp"

#include <algorithm>

#include "http/types.hpp"
#include "store/ids.hpp"

namespace sidecar::chat {
namespace {

using json = nlohmann::json;
using providers::ChatContent;

// Collects six bits per character and emits a byte as soon as eight are there. "TWE=" gives 19, 22
// and 4: after the second, 1238 >> 4 is 77 ('M'), after the third comes 97 ('a'), and the two bits
// left over are dropped. Both the standard and the URL-safe alphabet are accepted.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    // Padding, line breaks and any other foreign character are skipped rather than reported, so
    // malformed input yields shorter or different bytes, not an error.
    if (v < 0) continue;
    // Older bits shift out of the top of the unsigned buffer without harm, since at most 13 bits
    // are still waiting and the mask below picks out eight.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

bool is_text_type(const std::string& mime) {
  return mime.rfind("text/", 0) == 0 || mime == "application/json" || mime == "application/xml" ||
         mime == "application/javascript" || mime == "application/x-yaml" ||
         mime == "application/yaml" || mime == "application/toml" || mime.ends_with("+json") ||
         mime.ends_with("+xml");
}

bool is_model_image(const std::string& mime) {
  return mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" || mime == "image/webp";
}

ChatContent file_as_text(const std::string& filename, const std::string& text) {
  return ChatContent{ChatContent::Kind::Text,
                     "Attached file " + filename + ":\n```\n" + text + "\n```", "", ""};
}

// Picks the piece's kind from the data URL: image, document, inlined text, or a note naming the
// file that was not sent. The note lets the model know that an attachment existed.
ChatContent file_content(const json& part) {
  std::string url = part.value("url", "");
  std::string filename = part.value("filename", "attachment");
  std::string mime = part.value("mime", "");
  if (url.rfind("data:", 0) != 0) return file_as_text(filename, url);  // the file's text itself
  auto comma = url.find(',');
  if (comma == std::string::npos) return file_as_text(filename, "");
  // For "data:text/plain;charset=utf-8;base64,SGk=" this is "text/plain;charset=utf-8;base64",
  // from which the base64 flag and the type "text/plain" are taken.
  std::string meta = url.substr(5, comma - 5);
  bool base64 = meta.ends_with(";base64");
  std::string data_mime = meta.substr(0, meta.find(';'));
  // The type inside the URL wins over the part's own mime, which counts only when the URL names
  // none. Lowercasing afterwards lets the exact comparisons match "Image/PNG" too.
  if (!data_mime.empty()) mime = data_mime;
  std::transform(mime.begin(), mime.end(), mime.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  std::string payload = url.substr(comma + 1);
  if (is_model_image(mime) && base64)
    return ChatContent{ChatContent::Kind::Image, "", mime, payload};
  if (mime == "application/pdf" && base64) {
    // A document carries its filename in the field that holds the text of a text piece, while an
    // image leaves it empty.
    return ChatContent{ChatContent::Kind::Document, filename, mime, payload};
  }
  if (is_text_type(mime) || mime.empty()) {
    return file_as_text(filename, base64 ? base64_decode(payload) : payload);
  }
  return ChatContent{ChatContent::Kind::Text,
                     "[The attachment " + filename + " (" + mime +
                         ") was not sent: the model cannot read this file type.]",
                     "", ""};
}

}  // namespace

json prompt_parts(const json& parts) {
  using http::HttpError;
  using http::Status;
  if (!parts.is_array()) throw HttpError{Status::bad_request, "parts must be a list"};
  json out = json::array();
  for (const auto& part : parts) {
    // contains() has to come first: operator[] on a const json object requires the key to exist.
    if (!part.is_object() || !part.contains("type") || !part["type"].is_string()) {
      throw HttpError{Status::bad_request, "every part needs a type"};
    }
    std::string type = part["type"].get<std::string>();
    json stored = part;
    // Overwrites any id the client sent, so stored ids come from new_id alone. Other extra members
    // are kept as they came.
    stored["id"] = new_id("prt_");
    if (type == "text") {
      if (!part.contains("text") || !part["text"].is_string()) {
        throw HttpError{Status::bad_request, "a text part needs its text"};
      }
    } else if (type == "file") {
      // Stored parts are read back with value(), which throws when a member has another type than
      // asked for. Checking here keeps such a part from breaking later prompts of the session.
      for (const char* field : {"url", "mime", "filename"}) {
        if (part.contains(field) && !part[field].is_string()) {
          throw HttpError{Status::bad_request,
                          std::string("a file part's ") + field + " must be a text"};
        }
      }
      if (!part.contains("url")) throw HttpError{Status::bad_request, "a file part needs its url"};
    } else {
      throw HttpError{Status::bad_request, "unknown part type \"" + type + "\""};
    }
    out.push_back(std::move(stored));
  }
  return out;
}

providers::ChatMessage to_chat_message(const store::MessageRow& message) {
  providers::ChatMessage out{message.role == "assistant" ? "assistant" : "user", {}};
  if (!message.parts.is_array()) return out;
  for (const auto& part : message.parts) {
    // Synthetic parts, such as the error text of a failed reply, are for display and stay out of
    // what the model reads.
    if (!part.is_object() || part.value("synthetic", false)) continue;
    std::string type = part.value("type", "");
    if (type == "text" && part.contains("text") && part["text"].is_string()) {
      std::string text = part["text"].get<std::string>();
      if (!text.empty()) out.content.push_back(ChatContent{ChatContent::Kind::Text, text, "", ""});
    } else if (type == "file" && out.role == "user") {
      out.content.push_back(file_content(part));
    }
  }
  return out;
}

std::vector<providers::ChatMessage> conversation(const std::vector<store::MessageRow>& messages) {
  std::vector<providers::ChatMessage> out;
  for (const auto& message : messages) {
    if (message.role != "user" && message.role != "assistant") continue;
    auto chat = to_chat_message(message);
    // A reply that failed before any text has no content left here. With user "A", such a reply,
    // then user "B", the result is one user message holding both "A" and "B".
    if (chat.content.empty()) continue;
    // Drops assistant messages until the first user message with content has been taken.
    if (out.empty() && chat.role != "user") continue;
    if (!out.empty() && out.back().role == chat.role) {
      for (auto& piece : chat.content) out.back().content.push_back(std::move(piece));
    } else {
      out.push_back(std::move(chat));
    }
  }
  return out;
}

}  // namespace sidecar::chat
