#include "app_config.hpp"

#include "framework/scripts.hpp"
#include "init_script.hpp"
#include "windows/windows.hpp"

#ifndef VELMORA_UPDATE_ENDPOINT
#error "VELMORA_UPDATE_ENDPOINT is a build setting (CMake cache variable)"
#endif
#ifndef VELMORA_UPDATE_PUBKEY
#error "VELMORA_UPDATE_PUBKEY is a build setting (CMake cache variable)"
#endif

// The product mark's pixels, placed in read-only data as they are (OBJECT_DEPENDS on the file).
__asm__(".section .rodata\n.balign 16\nvelmora_icon_rgba_begin:\n.incbin \"" VELMORA_ICON_RGBA
        "\"\nvelmora_icon_rgba_end:\n.previous\n");
extern "C" const std::uint8_t velmora_icon_rgba_begin[];
extern "C" const std::uint8_t velmora_icon_rgba_end[];

namespace velmora::config {

nlohmann::json plugin_settings() {
  return {
      {"deep-link", {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}}},
      {"updater", {{"endpoints", {VELMORA_UPDATE_ENDPOINT}}, {"pubkey", VELMORA_UPDATE_PUBKEY}}},
  };
}

std::span<const std::uint8_t> default_icon() {
  return {velmora_icon_rgba_begin,
          static_cast<std::size_t>(velmora_icon_rgba_end - velmora_icon_rgba_begin)};
}

std::vector<std::string> page_scripts() {
  // The global interface objects first, so that the scripts after them find them.
  std::vector<std::string> scripts = {std::string(fw::framework_api_script())};
  for (auto script : fw::plugin_api_scripts()) scripts.emplace_back(script);
  scripts.emplace_back(fw::opener_script());
  scripts.emplace_back(fw::decorations_script());
  return scripts;
}

std::shared_ptr<fw::AssetProvider> make_asset_provider(const fw::AssetTable& table) {
  // WebKit's user scripts are not subject to the policy; the hashes still name exactly what
  // the framework injects, so that the policy describes the page as it runs.
  std::vector<std::string> hashes = {fw::csp_hash_source(fw::bridge_script())};
  for (auto label : {windows::kMainLabel, windows::kLoadingLabel}) {
    hashes.push_back(fw::csp_hash_source(fw::window_label_script(label)));
  }
  hashes.push_back(fw::csp_hash_source(fw::overlay_titlebar_script()));
  for (const auto& script : page_scripts()) hashes.push_back(fw::csp_hash_source(script));
  hashes.push_back(fw::csp_hash_source(kMainWindowInitScript));
  return std::make_shared<fw::AssetProvider>(
      table, std::move(hashes),
      std::vector<std::pair<std::string, std::vector<std::string>>>{{"/index.html", {}}});
}

std::shared_ptr<fw::AppContext> build_app_context(std::shared_ptr<fw::AssetProvider> assets) {
  auto version = fw::SemVer::parse(kVersion);
  if (!version) throw std::runtime_error(version.error().message);
  auto context = std::make_shared<fw::AppContext>();
  context->identity = {std::string(kProductName), std::string(kIdentifier), std::string(kVersion)};
  context->package = {std::string(kProductName), *version, std::string(kAuthors),
                      std::string(kDescription), std::string(kPackageName)};
  context->content_security_policy = std::string(kContentSecurityPolicy);
  context->plugin_settings = plugin_settings();
  context->default_icon = default_icon();
  context->page_scripts = page_scripts();
  context->assets = std::move(assets);
  context->permissions = permission_set();
#ifdef VELMORA_DEV_SERVER
  // Development builds only: the interface from the development server, with developer tools.
  context->dev_origin = VELMORA_DEV_SERVER;
  context->devtools = true;
#endif
  return context;
}

}  // namespace velmora::config
