// The request fuzzer's mutations: of JSON bodies (values, types, structure), of a request's
// bytes, of its framing (chunked bodies, malformed heads) and WebSocket frames. Everything
// draws from the one generator it is given, so a seed replays the same inputs.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sidecar::fuzz {

using json = nlohmann::json;
using Rng = std::mt19937_64;

std::size_t pick(Rng& rng, std::size_t count);  // 0 .. count-1
bool chance(Rng& rng, double probability);

// Texts that stress parsers and stores: empty, long, control characters, NUL, invalid UTF-8,
// percent signs, dots. Never a "/": a path only ever names the fuzzer's own folders.
std::string random_text(Rng& rng);
json random_value(Rng& rng, int depth = 2);
// One to a few changes anywhere in `value`.
json mutate_json(json value, Rng& rng);

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, Content-Length apart
  std::string body;
  bool chunked = false;  // the body as random chunks instead of a Content-Length
};

// The request on the wire, well formed.
std::string serialize(const Request& request, Rng& rng);
// A few byte-level changes: flips, inserts, deletions, repeats, stray line ends.
std::string mutate_bytes(std::string bytes, Rng& rng);
// A head that breaks a rule of HTTP/1.1 (size, syntax, framing headers), built on `request`.
std::string malformed(const Request& request, Rng& rng);
// A chunked body that is malformed: sizes, extensions, lengths, truncation.
std::string bad_chunked(const Request& request, Rng& rng);

// A client's WebSocket frame; `length` overrides the length field when set.
std::string ws_frame(Rng& rng, std::uint8_t opcode, std::string_view payload, bool fin = true,
                     bool masked = true, std::uint8_t rsv = 0, std::int64_t length = -1);
// A few frames, mostly valid: text, binary, ping, fragments, close; sometimes broken.
std::string ws_frames(Rng& rng);

}  // namespace sidecar::fuzz
