// The application context the desktop runs with: identity, policy, plugin settings, icon,
// page scripts, embedded assets and the permission set. Built once before the loop starts and
// read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "acl.hpp"
#include "app.hpp"
#include "assets.hpp"
#include "semver.hpp"

namespace velmora::fw {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::optional<std::string> content_security_policy;
  nlohmann::json plugin_settings = nlohmann::json::object();
  // 32 by 32 RGBA, rows from the top.
  std::span<const std::uint8_t> default_icon;
  // The framework's own page scripts, each run at document start in every page of our scheme.
  std::vector<std::string> page_scripts;
  std::shared_ptr<const AssetProvider> assets;
  PermissionSet permissions;
  // Development builds load the interface from this origin (e.g. "http://127.0.0.1:1422").
  std::optional<std::string> dev_origin;
  bool devtools = false;
};

// The URI scheme and origin of the embedded interface.
inline constexpr std::string_view kAppScheme = "velmora-app";
inline constexpr std::string_view kAppOrigin = "velmora-app://localhost";

}  // namespace velmora::fw
