/*
 * Builds the page responses in memory: the interface's index with a connection script put in, its
 * assets, and a pairing page with its script. The two scripts share one localStorage entry: the
 * pairing script writes the credentials there and goes to "/", where the connection script reads
 * them before the interface starts, or sends the browser back to "/rc/pair". Files are read anew
 * at each call, and one that cannot be opened gives nullopt. Responses pass through body, which
 * adds the common headers.
 */
#include "remote/page.hpp"

#include <fstream>
#include <map>
#include <sstream>

namespace sidecar::remote {
namespace {

// Spliced into both scripts, so that writer and reader use the same entry. It lands inside a
// quoted JavaScript string and must hold no quote or backslash.
constexpr std::string_view kStorageKey = "velmora.remote.connection";

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string content_type(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}};
  // The match is exact, including case: "logo.PNG" is sent as application/octet-stream. Since body
  // forbids the browser to guess types, a new kind of script or style file needs an entry here to
  // load.
  auto found = kTypes.find(file.extension().string());
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

// The shell's policy for the interface, with the connections allowed to this listener only.
std::string page_policy(const Run& run) {
  // The websocket origin is named apart, since not every browser counts it under 'self'.
  return "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
         "'unsafe-inline'; connect-src 'self' " +
         run.websocket_origin() + "; img-src 'self' data: blob:; font-src 'self' data:";
}

http::RawBody body(std::string type, std::string data, std::string policy = {}) {
  http::RawBody raw{std::move(type), std::move(data), {}};
  // A browser may keep a copy but has to ask again before using it, so a rebuilt interface is
  // picked up.
  raw.headers.emplace_back("Cache-Control", "no-cache");
  raw.headers.emplace_back("X-Content-Type-Options", "nosniff");
  raw.headers.emplace_back("Referrer-Policy", "no-referrer");
  if (!policy.empty()) raw.headers.emplace_back("Content-Security-Policy", std::move(policy));
  return raw;
}

}  // namespace

std::optional<http::RawBody> index_page(const std::filesystem::path& pages, const Run& run) {
  auto html = read_file(pages / "index.html");
  if (!html) return std::nullopt;
  const std::string script = "<script src=\"/rc/connection.js\"></script>";
  auto head = html->find("<head>");
  if (head == std::string::npos) {
    html->insert(0, script);
  } else {
    // 6 is the length of "<head>". Without defer or async the script runs as soon as the parser
    // meets it, so window.__VELMORA__ is set before the scripts that follow.
    html->insert(head + 6, script);
  }
  return body("text/html; charset=utf-8", std::move(*html), page_policy(run));
}

std::optional<http::RawBody> asset(const std::filesystem::path& pages, std::string_view name) {
  // One plain file name: nothing that leaves the folder.
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  auto file = pages / "assets" / std::string(name);
  // With the error code a missing file gives false rather than an exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto data = read_file(file);
  if (!data) return std::nullopt;
  return body(content_type(file), std::move(*data));
}

http::RawBody pairing_page() {
  std::string html = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Pair with Velmora</title>
<script src="/rc/pair.js" defer></script>
</head>
<body style="font-family: system-ui, sans-serif; background: #0d1117; color: #e6edf3; display: flex; justify-content: center; padding: 3rem 1rem;">
<form id="pair" style="max-width: 22rem; width: 100%;">
<h1 style="font-size: 1.25rem;">Pair with Velmora</h1>
<p style="color: #8b949e;">Enter the pairing code shown in the Remote tab on your computer.</p>
<input id="code" name="code" inputmode="numeric" autocomplete="one-time-code" maxlength="12" required aria-label="Pairing code" style="font: 1.5rem monospace; letter-spacing: 0.3em; width: 100%; box-sizing: border-box; padding: 0.5rem;">
<button type="submit" style="margin-top: 1rem; width: 100%; padding: 0.6rem; font-size: 1rem;">Pair</button>
<p id="note" role="alert" style="color: #f85149;"></p>
</form>
</body>
</html>
)";
  // Scripts may come from this listener but not stand inline, so the page's script is a file of
  // its own. form-action 'none' does not hinder pairing, because that script cancels the form's
  // submission and uses fetch.
  return body("text/html; charset=utf-8", std::move(html),
              "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src "
              "'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
}

http::RawBody pairing_script() {
  // An answer that is not JSON becomes an empty object, so a failed try still shows its status. On
  // success the credentials are stored with location.origin, which the connection script compares
  // later. location.replace keeps the pairing page out of the history.
  std::string script = R"js((function () {
  var form = document.getElementById("pair");
  var note = document.getElementById("note");
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    note.textContent = "";
    var code = document.getElementById("code").value.trim();
    fetch("/rc/pair", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code: code }),
    })
      .then(function (response) {
        return response.json().catch(function () { return {}; }).then(function (answer) {
          if (!response.ok) {
            note.textContent = answer.error || "Pairing failed (" + response.status + ")";
            return;
          }
          localStorage.setItem(")js" +
                       std::string(kStorageKey) + R"js(", JSON.stringify({
            serverURL: location.origin,
            username: answer.username,
            password: answer.password,
            platform: "remote",
          }));
          location.replace("/");
        });
      })
      .catch(function (error) {
        note.textContent = "Velmora cannot be reached: " + error.message;
      });
  });
})();
)js";
  return body("text/javascript; charset=utf-8", std::move(script));
}

http::RawBody connection_script() {
  // The entry is removed before the redirect, or the next visit to "/" would use it again.
  // window.fetch is wrapped before the health request, so that this first request already reveals
  // revoked credentials by its 401. Answers from other origins do not count. Storage that cannot
  // be read or parsed is treated as no entry.
  std::string script = R"js((function () {
  var key = ")js" + std::string(kStorageKey) +
                       R"js(";
  var stored = null;
  try {
    stored = JSON.parse(localStorage.getItem(key) || "null");
  } catch (error) {
    stored = null;
  }
  if (!stored || stored.serverURL !== location.origin || !stored.username || !stored.password) {
    location.replace("/rc/pair");
    return;
  }
  window.__VELMORA__ = stored;
  // A 401 from this listener means the device's credentials are no good any more (it was
  // disconnected, or remote access stopped and started again): pair again, at once and for
  // every request, since the interface would otherwise retry with credentials it cannot renew.
  function pairAgain() {
    localStorage.removeItem(key);
    location.replace("/rc/pair");
  }
  var send = window.fetch.bind(window);
  window.fetch = function (input, init) {
    return send(input, init).then(function (response) {
      if (response.status === 401 && response.url.indexOf(location.origin + "/") === 0) pairAgain();
      return response;
    });
  };
  fetch("/global/health", {
    headers: { Authorization: "Basic " + btoa(stored.username + ":" + stored.password) },
  }).catch(function () {});
})();
)js";
  return body("text/javascript; charset=utf-8", std::move(script));
}

}  // namespace sidecar::remote
