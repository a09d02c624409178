// The updater: a release manifest fetched over HTTPS from the configured endpoint, a package
// downloaded over HTTPS, and nothing installed unless its minisign signature verifies
// against the configured public key.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/context.hpp"
#include "framework/plugin.hpp"

namespace velmora::fw::plugins {

// GET over HTTPS only (redirects too); `on_chunk` sees the content length once (or nullopt)
// and then each chunk's size.
struct FetchProgress {
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::size_t)> chunk;
};
Result<std::string> https_get(const std::string& url, const FetchProgress& progress = {});

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  // The manifest's platform entry for this build.
  std::string target = "linux-x86_64";
  // The program file a verified package replaces.
  std::filesystem::path install_path;
  // How manifests and packages are fetched; tests put a local source in its place.
  std::function<Result<std::string>(const std::string&, const FetchProgress&)> fetch = https_get;

  // From the plugin settings {"endpoints": [...], "pubkey": "..."}.
  static Result<UpdaterSettings> from_json(const nlohmann::json& settings);
};

struct Release {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// The release the manifest offers for `target` when it is newer than `current`; nullopt when
// this version is current. Fails on a manifest without version, URL or signature.
Result<std::optional<Release>> read_manifest(const nlohmann::json& manifest, const SemVer& current,
                                             const std::string& target);

// Writes `package` over `path` atomically, executable by its owner.
Result<void> install_package(const std::filesystem::path& path, const std::string& package);

std::unique_ptr<Plugin> make_updater_plugin(UpdaterSettings settings);

}  // namespace velmora::fw::plugins
