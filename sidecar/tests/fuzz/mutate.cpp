/*
 * Builds random texts and JSON values, and the bytes of HTTP requests and WebSocket frames that
 * can carry them. JSON is changed as a parsed tree: one pass lists the nodes, then a randomly
 * picked one is altered in place. On the HTTP side a shared helper writes the request line and
 * headers without the closing blank line, so that the well-formed and the broken serializers can
 * each add their own framing. Byte mutation works on finished bytes and ignores their structure.
 * No state is kept here between calls except in the caller's generator, so the number and order of
 * draws decide what comes out.
 */
#include "fuzz/mutate.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

namespace sidecar::fuzz {
namespace {

// Nesting deep enough for recursive readers and writers, yet well within a thread's stack in
// the sanitized build (whose frames are larger), both here and in the sidecar.
constexpr int kDeepest = 512;

// None of these holds a raw slash, which random_text relies on; the encoded one in "%2e%2e%2fx" is
// allowed.
const std::array<const char*, 24> kWords = {
    "",
    " ",
    "\t\r\n",
    "0",
    "-1",
    "null",
    "true",
    "..",
    "%",
    "%00",
    "%2e%2e%2fx",
    "\\",
    "\"",
    "{}",
    "[]",
    "~",
    "\xc3\x28",
    "\xf0\x9f\x98\x80",
    "\xed\xa0\x80",
    "\xff\xfe",
    "a\0b",
    "$(x)",
    "* * * * *",
    "\xe2\x80\xae",
};

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

// Wraps a scalar 1 to 512 times in arrays only or in objects only. The loop builds from the inside
// out and moves the value at each step, so the growing tree is not copied.
json deep(Rng& rng) {
  int depth = static_cast<int>(1 + pick(rng, kDeepest));
  json value = random_value(rng, 0);
  bool arrays = chance(rng, 0.5);
  for (int i = 0; i < depth; ++i)
    value = arrays ? json::array({std::move(value)}) : json{{"a", std::move(value)}};
  return value;
}

// Half of the ten cases are limits or values that are hard to represent, such as the ends of the
// 64-bit ranges and negative zero. The default gives ordinary integers from -50000 to 49999.
json number(Rng& rng) {
  switch (pick(rng, 10)) {
    case 0:
      return std::numeric_limits<std::int64_t>::max();
    case 1:
      return std::numeric_limits<std::int64_t>::min();
    case 2:
      return std::numeric_limits<std::uint64_t>::max();
    case 3:
      return -1;
    case 4:
      return 0;
    case 5:
      return 1e308;
    case 6:
      return -0.0;
    case 7:
      return 9007199254740993.0;
    case 8:
      return 0.5;
    default:
      return static_cast<std::int64_t>(rng() % 100000) - 50000;
  }
}

// Every node of `value`, the root first.
void nodes(json& value, std::vector<json*>& out) {
  // The pointers lead into the tree itself, so they hold only until its structure changes.
  out.push_back(&value);
  if (value.is_structured()) {
    for (auto& child : value) nodes(child, out);
  }
}

// Changes the text in place. Positions that may equal the size are drawn with size + 1, which lets
// an insert land at the very end and a cut keep the whole text; an empty text passes through every
// case.
void change_text(std::string& text, Rng& rng) {
  switch (pick(rng, 6)) {
    case 0:
      // NOLINTNEXTLINE(bugprone-narrowing-conversions): C++20 defines it, modulo 256.
      if (!text.empty()) text[pick(rng, text.size())] ^= static_cast<char>(1 + pick(rng, 255));
      break;
    case 1:
      text = text.substr(0, pick(rng, text.size() + 1));
      break;
    case 2:
      text += random_text(rng);
      break;
    case 3:
      text.insert(pick(rng, text.size() + 1), random_text(rng));
      break;
    // The count shrinks as the text grows: 3 bytes give at most 1048576 / 4 = 262144 copies, or
    // 786432 bytes. A text longer than a MiB makes the quotient 0, pick then returns 0, and the
    // text stays as it is.
    case 4:
      // Up to about a MiB: larger bodies only meet the size limit.
      text = repeated(text.empty() ? "x" : text, 1 + pick(rng, (1u << 20) / (text.size() + 1)));
      break;
    default:
      text = random_text(rng);
      break;
  }
}

// Half of the draws replace or wrap the node whatever its type, which breaks the shape a reader
// expects. The other half keep to the node's type and change its content.
void change(json& node, Rng& rng) {
  switch (pick(rng, 8)) {
    case 0:
      node = random_value(rng);
      return;
    case 1:
      node = number(rng);
      return;
    case 2:
      // The old value survives as the only child of a new array or object, so just the nesting
      // around it is wrong.
      node = chance(rng, 0.5) ? json::array({node}) : json{{random_text(rng), node}};
      return;
    case 3:
      node = deep(rng);
      return;
    default:
      break;
  }
  if (node.is_object()) {
    if (!node.empty() && chance(rng, 0.5)) {
      auto it = node.begin();
      std::advance(it, static_cast<long>(pick(rng, node.size())));
      node.erase(it);
    } else {
      node[random_text(rng)] = random_value(rng);
    }
  } else if (node.is_array()) {
    // An empty array can only grow. Otherwise about 30% of the draws remove an element, 21% repeat
    // one (0.7 * 0.3) and the rest append a new value.
    if (!node.empty() && chance(rng, 0.3)) {
      node.erase(node.begin() + static_cast<long>(pick(rng, node.size())));
    } else if (!node.empty() && chance(rng, 0.3)) {
      // A copy, not a reference: push_back may move the elements while the loop still reads from
      // it.
      json copy = node[pick(rng, node.size())];
      // The dumped size of the element bounds the copies to about a MiB in all. Random texts may
      // be invalid UTF-8, on which a default dump throws, hence the replacing error handler.
      std::size_t times =
          1 + pick(rng, (1u << 20) /
                            (copy.dump(-1, ' ', false, json::error_handler_t::replace).size() + 1));
      for (std::size_t i = 0; i < times; ++i) node.push_back(copy);
    } else {
      node.push_back(random_value(rng));
    }
  } else if (node.is_string()) {
    change_text(node.get_ref<std::string&>(), rng);
  } else if (node.is_number()) {
    node = number(rng);
  } else {
    node = random_value(rng);
  }
}

// Pieces that mean something to an HTTP parser, for mutate_bytes to insert at random places. The
// "\0" entry has a strlen of 0 and is treated there as one NUL byte.
const char* kTokens[] = {"\r\n",
                         "\n",
                         "\r",
                         "\0",
                         " ",
                         ":",
                         "\r\n\r\n",
                         "%",
                         "?",
                         "#",
                         "chunked",
                         "100-continue",
                         "Content-Length: 5\r\n",
                         "Transfer-Encoding: chunked\r\n",
                         "99999999999999999999",
                         "-1",
                         "\xff",
                         "HTTP/1.1 ",
                         "Upgrade: websocket\r\n"};

// Leaves the head open: the blank line that ends it must come from `extra` or from the caller.
// Names and values are written unescaped, so a line break inside one reaches the wire.
std::string head_of(const Request& request, const std::string& extra = {}) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) out += name + ": " + value + "\r\n";
  return out + extra;
}

}  // namespace

// A count of 0 gives 0 without a draw, so callers that index with the result must rule out an
// empty container first.
std::size_t pick(Rng& rng, std::size_t count) {
  return count == 0 ? 0 : static_cast<std::size_t>(rng() % count);
}

bool chance(Rng& rng, double probability) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < probability;
}

std::string random_text(Rng& rng) {
  switch (pick(rng, 6)) {
    case 0:
      return kWords[pick(rng, kWords.size())];
    case 1:
      return repeated(kWords[pick(rng, kWords.size())], 1 + pick(rng, 64));
    case 2:
      // One byte repeated up to 70000 times. The last two choices are the halves of a two-byte
      // UTF-8 character, so a run of either is invalid UTF-8.
      return std::string(1 + pick(rng, 70000), "ab \n\xc3\xa9"[pick(rng, 6)]);
    default: {
      std::string out(pick(rng, 24), ' ');
      for (char& c : out) {
        // Four in five bytes are printable ASCII, 0x20 to 0x7e, and the rest can be anything. A
        // slash is drawn again, which keeps it out of the text in both cases.
        do {
          c = static_cast<char>(chance(rng, 0.8) ? 0x20 + pick(rng, 95) : pick(rng, 256));
        } while (c == '/');
      }
      return out;
    }
  }
}

json random_value(Rng& rng, int depth) {
  // The two container cases exist only while depth is above 0, and each level passes on depth - 1,
  // so the recursion ends in scalars.
  switch (pick(rng, depth > 0 ? 8 : 6)) {
    case 0:
      return nullptr;
    case 1:
      return chance(rng, 0.5);
    case 2:
      return number(rng);
    case 3:
    case 4:
    case 5:
      return random_text(rng);
    case 6: {
      json list = json::array();
      for (std::size_t i = pick(rng, 4); i > 0; --i) list.push_back(random_value(rng, depth - 1));
      return list;
    }
    default: {
      json object = json::object();
      for (std::size_t i = pick(rng, 4); i > 0; --i)
        object[random_text(rng)] = random_value(rng, depth - 1);
      return object;
    }
  }
}

json mutate_json(json value, Rng& rng) {
  for (std::size_t round = 1 + pick(rng, 3); round > 0; --round) {
    // Listed anew in every round, because the previous change may have freed or moved nodes. The
    // root is always in the list, so there is a node to pick.
    std::vector<json*> all;
    nodes(value, all);
    change(*all[pick(rng, all.size())], rng);
  }
  return value;
}

std::string serialize(const Request& request, Rng& rng) {
  std::string out = head_of(request);
  if (!request.chunked) {
    // These methods announce even an empty body with a length of 0; other methods omit the header
    // when there is no body.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
      out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    return out + "\r\n" + request.body;
  }
  out += "Transfer-Encoding: chunked\r\n\r\n";
  std::size_t at = 0;
  while (at < request.body.size()) {
    // Each chunk takes 1 to 512 bytes, but no more than remain. A 700-byte body might go out as
    // 200 (512 bytes) and then bc or BC (188 bytes), since hex digits may have either case.
    std::size_t size = std::min(request.body.size() - at, 1 + pick(rng, 512));
    char hex[32];
    std::snprintf(hex, sizeof hex, chance(rng, 0.5) ? "%zx" : "%zX", size);
    out += hex;
    // Chunk extensions and, below, a trailer field are legal in HTTP/1.1, so the request stays
    // well formed with them.
    if (chance(rng, 0.1)) out += ";name=value";
    out += "\r\n" + request.body.substr(at, size) + "\r\n";
    at += size;
  }
  out += "0\r\n";
  if (chance(rng, 0.2)) out += "X-Trailer: value\r\n";
  return out + "\r\n";
}

std::string mutate_bytes(std::string bytes, Rng& rng) {
  for (std::size_t round = 1 + pick(rng, 4); round > 0; --round) {
    // May equal the size. Erasing or copying from there touches nothing and the bit flip is
    // skipped, so a round can leave the bytes unchanged and empty input is accepted.
    std::size_t at = pick(rng, bytes.size() + 1);
    switch (pick(rng, 6)) {
      case 0:
        // NOLINTNEXTLINE(bugprone-narrowing-conversions): C++20 defines it, modulo 256.
        if (at < bytes.size()) bytes[at] ^= static_cast<char>(1 << pick(rng, 8));
        break;
      case 1:
        bytes.insert(at, 1, static_cast<char>(pick(rng, 256)));
        break;
      case 2:
        bytes.erase(at, 1 + pick(rng, 16));
        break;
      case 3:
        bytes.insert(at, bytes.substr(at, 1 + pick(rng, 64)));
        break;
      case 4: {
        const char* token = kTokens[pick(rng, std::size(kTokens))];
        bytes.insert(at, token, *token ? std::strlen(token) : 1);
        break;
      }
      default:
        bytes.resize(at);
        break;
    }
  }
  return bytes;
}

// Each case returns a complete input of its own. Some ignore `request`, and several announce a
// body that never comes, which leaves the server waiting until the sender ends the stream or gives
// up.
std::string malformed(const Request& request, Rng& rng) {
  const std::string crlf = "\r\n";
  switch (pick(rng, 22)) {
    case 0:
      return head_of(
          request,
          "X-Big: " + std::string(std::size_t{17} * 1024 + pick(rng, 100000), 'a') + crlf + crlf);
    case 1: {
      std::string many;
      for (std::size_t i = 200 + pick(rng, 2000); i > 0; --i)
        many += "X-" + std::to_string(i) + ": v\r\n";
      return head_of(request, many + crlf);
    }
    case 2:
      return request.method + " /" + std::string(20000 + pick(rng, 60000), 'p') +
             " HTTP/1.1\r\n\r\n";
    case 3:
      return "GET / HTTP/0.9\r\n\r\n";
    case 4:
      return request.method + " " + request.target + " HTTP/2.0\r\n\r\n";
    case 5:
      // Two lengths that disagree: the seven bytes sent fit the second, while a reader that takes
      // the first would see four bytes left over.
      return request.method + " " + request.target +
             " HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 7\r\n\r\nabcdefg";
    case 6:
      return head_of(request, "Content-Length: -1\r\n\r\n");
    case 7:
      return head_of(request, "Content-Length: 99999999999999999999999\r\n\r\n");
    case 8:
      // Both framing headers at once, where a reader that goes by the length and one that goes by
      // the chunks find different ends of the body.
      return head_of(request, "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    case 9:
      return head_of(request, "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n");
    case 10:
      return head_of(request, "X-Folded: one\r\n two\r\n\r\n");
    case 11: {
      std::string lf = request.method + " " + request.target + " HTTP/1.1\n";
      for (const auto& [name, value] : request.headers) lf += name + ": " + value + "\n";
      return lf + "\n";
    }
    case 12:
      return head_of(request, "NoColonHere\r\n\r\n");
    case 13:
      return head_of(request, "Bad Name : value\r\n\r\n");
    case 14:
      // The explicit length of 14 keeps the bytes after the NUL; without it the string would end
      // at "a".
      return head_of(request, std::string("X-Nul: a\0b\r\n\r\n", 14));
    case 15:
      // This case and the next two use the other forms of a request target: a full URL, an
      // asterisk and a host with a port.
      return "GET http://127.0.0.1/global/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    case 16:
      return "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    case 17:
      return "CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n";
    case 18:
      return "\r\n\r\n" + head_of(request, crlf);
    case 19:
      return head_of(
          request, "Content-Length: " + std::to_string(request.body.size() + 1 + pick(rng, 1000)) +
                       "\r\n\r\n" + request.body);
    case 20: {
      std::string junk(1 + pick(rng, 4096), ' ');
      for (char& c : junk) c = static_cast<char>(pick(rng, 256));
      return junk;
    }
    default:
      // Announces up to 40 MiB and sends none of it, as a client does that waits for the interim
      // answer.
      return head_of(request, "Expect: 100-continue\r\nContent-Length: " +
                                  std::to_string(1 + pick(rng, 40u << 20)) + "\r\n\r\n");
  }
}

std::string bad_chunked(const Request& request, Rng& rng) {
  std::string head = head_of(request, "Transfer-Encoding: chunked\r\n\r\n");
  // An empty body would leave some of the wrong sizes with no data to contradict, so a two-byte
  // one stands in.
  std::string body = request.body.empty() ? std::string("{}") : request.body;
  switch (pick(rng, 9)) {
    case 0:
      return head + "FFFFFFFFFFFFFFFFFF\r\n" + body + "\r\n0\r\n\r\n";
    case 1:
      return head + "-5\r\n" + body + "\r\n0\r\n\r\n";
    case 2:
      return head + "zz\r\n" + body + "\r\n0\r\n\r\n";
    case 3:
      return head + "1\r\n" + body + "\r\n0\r\n\r\n";  // more data than the size says
    case 4:
      return head + "ff\r\n" + body;  // ends before its size
    case 5:
      // The size and data are right here; the extension is what is oversized, as is the trailer in
      // the next case.
      return head + "2;" + std::string(20000, 'e') + "\r\n{}\r\n0\r\n\r\n";
    case 6:
      return head + "2\r\n{}\r\n0\r\n" + std::string(20000, 'T') + "\r\n\r\n";
    case 7:
      return head + "2\r\n{}0\r\n\r\n";  // no line end after the data
    default:
      return head + "0000000000000000000000000002\r\n{}\r\n0\r\n\r\n";
  }
}

// A `length` of 0 or more changes only the header; the payload is still written in full, so the
// two can disagree.
std::string ws_frame(Rng& rng, std::uint8_t opcode, std::string_view payload, bool fin, bool masked,
                     std::uint8_t rsv, std::int64_t length) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | (rsv & 0x70) | (opcode & 0x0f));
  std::uint64_t size = length >= 0 ? static_cast<std::uint64_t>(length) : payload.size();
  char mask_bit = masked ? static_cast<char>(0x80) : 0;
  // The shortest form that fits: up to 125 in the second byte itself, then 126 with 16 bits, then
  // 127 with 64 bits, high byte first. A masked frame of 300 bytes has the length bytes fe 01 2c.
  if (size < 126) {
    out += static_cast<char>(mask_bit | static_cast<char>(size));
  } else if (size <= 0xffff) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(size >> 8);
    out += static_cast<char>(size & 0xff);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  }
  std::array<char, 4> key{};
  if (masked) {
    for (char& c : key) c = static_cast<char>(pick(rng, 256));
    out.append(key.data(), key.size());
  }
  // Byte i is combined with key byte i % 4, which the receiver undoes with the same operation.
  for (std::size_t i = 0; i < payload.size(); ++i)
    out += static_cast<char>(payload[i] ^ (masked ? key[i % 4] : 0));
  return out;
}

std::string ws_frames(Rng& rng) {
  std::string out;
  for (std::size_t count = 1 + pick(rng, 6); count > 0; --count) {
    std::string text = random_text(rng);
    switch (pick(rng, 12)) {
      case 0:
      case 1:
      case 2:
        out += ws_frame(rng, 1, text);
        break;
      case 3:
        out += ws_frame(rng, 2, text);
        break;
      case 4:
        // Control frames may carry at most 125 bytes, so the text is cut to keep the ping valid.
        out += ws_frame(rng, 9, text.substr(0, 125));
        break;
      case 5:
        out += ws_frame(rng, 10, text.substr(0, 125));
        break;
      case 6:
        // One text message in two frames: the first without the final bit, the second as a
        // continuation with opcode 0.
        out += ws_frame(rng, 1, "par", false) + ws_frame(rng, 0, "tial", true);
        break;
      case 7:
        // A close frame starts with a two-byte status, here 0x03e8 or 1000, a normal closure.
        // Frames may still follow it, as the loop goes on.
        out += ws_frame(rng, 8, std::string("\x03\xe8", 2) + text.substr(0, 100));
        break;
      case 8:
        out += ws_frame(rng, 1, text, true, false);
        break;  // unmasked: not allowed
      case 9:
        // Opcodes 3 to 7 are reserved, and so is the extra header bit unless an extension was
        // agreed.
        out += ws_frame(rng, static_cast<std::uint8_t>(3 + pick(rng, 5)), text, true, true, 0x40);
        break;
      case 10:
        // Claims the largest signed 64-bit length and sends no payload at all.
        out += ws_frame(rng, 2, "", true, true, 0, std::numeric_limits<std::int64_t>::max());
        break;
      default:
        out += ws_frame(rng, 1, std::string((1 << 20) + 1 + pick(rng, 1000), 'x'));
        break;
    }
  }
  return out;
}

}  // namespace sidecar::fuzz
