// The application's built-in description of itself: identity, policy, plugin settings, icon,
// embedded assets and permission set, built once into the application context.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "framework/assets.hpp"
#include "framework/context.hpp"

namespace velmora::config {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kIdentifier = "com.velmora.center";
inline constexpr std::string_view kVersion = "4.0.4";
inline constexpr std::string_view kDescription = "Velmora Command Center";
inline constexpr std::string_view kPackageName = "velmora-desktop-command";
inline constexpr std::string_view kAuthors = "Velmora";
inline constexpr std::string_view kDeepLinkScheme = "velmora";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*; img-src 'self' data: blob:; "
    "font-src 'self' data:";

// {"deep-link": {"desktop": {"schemes": ["velmora"]}}, "updater": {"endpoints": [...],
// "pubkey": ...}}; the endpoint and key are build settings of whoever distributes the program.
nlohmann::json plugin_settings();

// The permission set of the plugin commands: the grants to "main" and "loading" resolved.
fw::PermissionSet permission_set();

// 32 by 32 RGBA pixels of the product mark, where they lie in the executable.
std::span<const std::uint8_t> default_icon();

// The framework's page scripts in the order they are added to every page.
std::vector<std::string> page_scripts();

// The table generated at build time from the interface's dist/ folder.
const fw::AssetTable& embedded_asset_table();

// The provider over `table` with the script hashes of what the framework injects.
std::shared_ptr<fw::AssetProvider> make_asset_provider(const fw::AssetTable& table);

// Builds the context; throws when the version does not parse (it always does).
std::shared_ptr<fw::AppContext> build_app_context(std::shared_ptr<fw::AssetProvider> assets);

}  // namespace velmora::config
