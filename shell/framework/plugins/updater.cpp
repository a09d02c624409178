/*
 * Finds a newer release, downloads and verifies its package, and writes it over the program file,
 * step by step as the page asks. The handler checks the arguments and posts the work to the
 * runtime's executor, which answers through a copied responder. A check stores the release it
 * finds under a new id; a download for that id keeps the package once its signature verifies; an
 * install writes the kept copy. The order is therefore check, download, install, with one command
 * joining the last two. A single mutex guards the id table and the kept packages, and is not held
 * during network or disk work.
 */
#include "updater.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <mutex>

#include "framework/desktop.hpp"
#include "framework/store.hpp"
#include "logging/logger.hpp"
#include "minisign.hpp"
#include "plugins.hpp"

namespace velmora::fw::plugins {

namespace {

constexpr std::string_view kUpdaterTarget = "velmora_framework::updater";

// The prefix is eight characters and at least one more must follow. It is matched all in lower
// case or all in upper case, so "Https" is refused.
bool is_https(std::string_view url) {
  return url.size() > 8 && (url.substr(0, 8) == "https://" || url.substr(0, 8) == "HTTPS://");
}

// The state of one transfer, handed to on_data through libcurl's user pointer. The progress and
// curl pointers are borrowed from https_get, which outlasts the transfer.
struct FetchState {
  std::string body;
  const FetchProgress* progress;
  CURL* curl;
  bool started = false;
};

// libcurl calls this for each piece of the body as it arrives. Returning a number other than the
// bytes received would abort the transfer.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<FetchState*>(user);
  std::size_t bytes = size * count;
  // The length is asked for at the first piece, when the response headers are already in. libcurl
  // reports -1 for an unknown length, which becomes nullopt. An empty body brings no piece, so
  // started is then not called.
  if (!state->started) {
    state->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(state->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Both callbacks may be empty, as in a default FetchProgress, and calling an empty
    // std::function throws.
    if (state->progress->started) {
      state->progress->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
  }
  state->body.append(data, bytes);
  if (state->progress->chunk) state->progress->chunk(bytes);
  return bytes;
}

}  // namespace

// Fails just when the settings are not an object. Missing or wrongly typed values are left empty
// and come to light later: check rejects an empty endpoint list, and download has to parse the key
// before it fetches.
Result<UpdaterSettings> UpdaterSettings::from_json(const nlohmann::json& settings) {
  UpdaterSettings parsed;
  if (!settings.is_object()) return fail("the updater has no settings");
  if (settings.contains("endpoints") && settings["endpoints"].is_array()) {
    for (const auto& endpoint : settings["endpoints"]) {
      if (endpoint.is_string()) parsed.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (settings.contains("pubkey") && settings["pubkey"].is_string()) {
    parsed.pubkey = settings["pubkey"].get<std::string>();
  }
  return parsed;
}

// The version is judged before the package entry, so a manifest with an equal or older version
// gives nullopt even when it has no package for the target. With 1.2.0 running, a manifest for
// 1.2.0 yields nullopt and one for 1.3.0 yields a release.
Result<std::optional<Release>> read_manifest(const nlohmann::json& manifest, const SemVer& current,
                                             const std::string& target) {
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string()) {
    return fail("the release manifest has no version");
  }
  std::string text = manifest["version"].get<std::string>();
  // Release tags often carry a leading "v", which is not part of a semantic version: "v1.3.0" is
  // parsed as "1.3.0".
  if (!text.empty() && text.front() == 'v') text.erase(0, 1);
  auto version = SemVer::parse(text);
  if (!version) return fail("the release manifest's version is not a semantic version: " + text);
  // NOLINTNEXTLINE(modernize-use-nullptr): the 0 an ordering is compared with is no pointer.
  if (compare(*version, current) <= 0) return std::optional<Release>{};

  Release release;
  release.version = version->text();
  if (manifest.contains("pub_date") && manifest["pub_date"].is_string()) {
    release.date = manifest["pub_date"].get<std::string>();
  }
  if (manifest.contains("notes") && manifest["notes"].is_string()) {
    release.notes = manifest["notes"].get<std::string>();
  }
  // Without a "platforms" object the URL and signature are read from the manifest's top level.
  // With one, the target must be listed there; the top level is no fallback.
  const nlohmann::json* entry = &manifest;
  if (manifest.contains("platforms") && manifest["platforms"].is_object()) {
    auto found = manifest["platforms"].find(target);
    if (found == manifest["platforms"].end()) {
      return fail("the release manifest has no package for " + target);
    }
    entry = &*found;
  }
  if (!entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string()) {
    return fail("the release manifest's package has no URL or signature");
  }
  release.url = (*entry)["url"].get<std::string>();
  release.signature = (*entry)["signature"].get<std::string>();
  return std::optional<Release>(std::move(release));
}

Result<std::string> https_get(const std::string& url, const FetchProgress& progress) {
  if (!is_https(url)) return fail("updates are fetched over HTTPS only: " + url);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("the HTTP client could not start");
  FetchState state{{}, &progress, curl};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // is_https has looked at the first URL alone; these two options hold the redirects to HTTPS as
  // well.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Makes a status of 400 or above an error, so a server's error page is not taken for a manifest
  // or package.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Keeps libcurl from using signals for timeouts, which matters because transfers run on executor
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velmora-Updater");
  // libcurl writes into this buffer during the transfer, so it has to live until the handle is
  // cleaned up. It starts empty, which lets the failure message fall back to the general text for
  // the code.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  CURLcode code = curl_easy_perform(curl);
  // Cleaned up before the result is tested, so success and failure both release the handle.
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    return fail(std::string("fetching ") + url +
                " failed: " + (error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  return std::move(state.body);
}

// The mode is set after the write because the new file need not have the execute permission of the
// one it replaces.
Result<void> install_package(const std::filesystem::path& path, const std::string& package) {
  auto written = write_file_atomically(path, package);
  if (!written) return written;
  if (::chmod(path.c_str(), 0755) != 0)
    return fail("the installed program cannot be made executable");
  return {};
}

namespace {

class UpdaterPlugin : public Plugin {
 public:
  // Work posted by handle captures a plain this, so the plugin must outlive the tasks it has
  // posted.
  explicit UpdaterPlugin(UpdaterSettings settings) : settings_(std::move(settings)) {}
  std::string_view name() const override { return "updater"; }

  bool handle(PluginCall& call) override {
    std::string command(call.command);
    if (command != "check" && command != "download" && command != "install" &&
        command != "download_and_install") {
      return false;
    }
    // Network and disk work leave the main thread; the answer goes back through the responder.
    std::optional<ChannelSender> channel;
    // Progress events are optional: where the request offers no way to open a channel, a download
    // runs without reporting.
    if (call.request.open_channel) channel = call.request.open_channel(argument(call, "onEvent"));
    std::optional<std::uint64_t> rid;
    if (auto number = number_argument(call, "rid")) rid = *number;
    // A check creates the id, while the other commands need one. Refusing here lets run
    // dereference rid without testing it again.
    if (command != "check" && !rid)
      return reject(call, "invalid args `rid` for command `" + command + "`"), true;
    // The task gets copies of the version, the responder and the arguments, since the call is just
    // a reference that cannot be relied on after handle returns.
    SemVer current = call.desktop.context().package.version;
    boost::asio::post(
        call.request.app->runtime().executor(),
        [this, command, channel, rid, current, responder = call.request.responder]() mutable {
          run(command, rid, current, channel, responder);
        });
    return true;
  }

 private:
  // Shared between the table and a running task, so a task can go on using it without holding the
  // lock. An empty package means that no download has verified yet.
  struct Pending {
    Release release;
    std::optional<std::string> verified;  // the package once its signature verified
  };

  // Answers the responder once on each path: the first step that fails rejects and ends the run,
  // and "null" is sent after the last one. For download_and_install both blocks run in turn, so a
  // failed download never reaches the install.
  void run(const std::string& command, std::optional<std::uint64_t> rid, const SemVer& current,
           const std::optional<ChannelSender>& channel, Responder& responder) {
    if (command == "check") return check(current, responder);
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(mutex_);
      auto found = updates_.find(*rid);
      if (found != updates_.end()) pending = found->second;
    }
    if (!pending) return responder.reject("resource id " + std::to_string(*rid) + " is invalid");
    if (command == "download" || command == "download_and_install") {
      auto downloaded = download(*pending, channel);
      if (!downloaded) return responder.reject(downloaded.error().message);
    }
    if (command == "install" || command == "download_and_install") {
      auto installed = install(*pending);
      if (!installed) return responder.reject(installed.error().message);
    }
    responder.resolve("null");
  }

  // Endpoints are tried in order, and the first usable manifest decides, even when it says there
  // is nothing newer. A failed fetch or a bad manifest moves on to the next; if none is usable,
  // the last error is logged and returned.
  void check(const SemVer& current, Responder& responder) {
    if (settings_.endpoints.empty()) return responder.reject("no update endpoint is configured");
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
      auto body = settings_.fetch(endpoint, {});
      if (!body) {
        last_error = body.error().message;
        continue;
      }
      // With exceptions off, malformed JSON gives a discarded value. It is not an object, so
      // read_manifest refuses it and the next endpoint gets its turn.
      auto manifest = nlohmann::json::parse(*body, nullptr, false);
      auto release = read_manifest(manifest, current, settings_.target);
      if (!release) {
        last_error = release.error().message;
        continue;
      }
      // The outer Result holds a value here but the inner optional is empty, meaning that no
      // update is offered.
      if (!*release) return responder.resolve("null");
      std::uint64_t rid;
      {
        std::lock_guard lock(mutex_);
        rid = next_rid_++;
        updates_[rid] = std::make_shared<Pending>(Pending{**release, std::nullopt});
      }
      const Release& found = **release;
      nlohmann::json answer = {
          {"rid", rid},
          {"currentVersion", current.text()},
          {"version", found.version},
          {"date", found.date ? nlohmann::json(*found.date) : nlohmann::json()},
          {"body", found.notes ? nlohmann::json(*found.notes) : nlohmann::json()}};
      return responder.resolve(answer.dump());
    }
    logging::warn(kUpdaterTarget, "update check failed",
                  {logging::Field::text("error", last_error)});
    responder.reject(last_error);
  }

  Result<void> download(Pending& pending, const std::optional<ChannelSender>& channel) {
    // The key is parsed first, so an unusable one fails before anything is downloaded.
    auto key = MinisignPublicKey::parse(settings_.pubkey);
    if (!key) return key.error();
    FetchProgress progress;
    if (channel) {
      // Capturing the channel by reference works because fetch is called within this function,
      // while the caller's channel still exists.
      progress.started = [&channel](std::optional<std::uint64_t> length) {
        nlohmann::json data = {
            {"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}};
        channel->send(nlohmann::json{{"event", "Started"}, {"data", data}}.dump());
      };
      progress.chunk = [&channel](std::size_t size) {
        channel->send(
            nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", size}}}}.dump());
      };
    }
    auto package = settings_.fetch(pending.release.url, progress);
    if (!package) return package.error();
    // Verification covers the complete package in memory. Until it succeeds nothing is stored for
    // install, and the page gets no "Finished" event.
    auto verified = minisign_verify(*key, pending.release.signature, *package);
    if (!verified) {
      logging::error(kUpdaterTarget, "update package refused",
                     {logging::Field::text("error", verified.error().message)});
      return verified.error();
    }
    if (channel) channel->send(R"({"event":"Finished"})");
    std::lock_guard lock(mutex_);
    pending.verified = std::move(*package);
    return {};
  }

  Result<void> install(Pending& pending) {
    std::string package;
    {
      std::lock_guard lock(mutex_);
      if (!pending.verified) return fail("the update has not been downloaded and verified");
      package = *pending.verified;
    }
    // An empty install path means the running program, found through the link /proc/self/exe.
    // from_json leaves the path empty, so settings read from JSON take this route unless the
    // caller fills it in.
    std::filesystem::path target = settings_.install_path;
    if (target.empty()) {
      std::error_code ec;
      target = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return fail("the program's own file cannot be found");
    }
    return install_package(target, package);
  }

  UpdaterSettings settings_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> updates_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdaterSettings settings) {
  return std::make_unique<UpdaterPlugin>(std::move(settings));
}

}  // namespace velmora::fw::plugins
