// The settings and platform commands: the default server URL kept in the shell's settings
// file, and the WSL, display-backend and CLI-installation answers of this platform.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "server/wsl_config.hpp"
#include "type_registry.hpp"

namespace velmora {

inline constexpr std::string_view kSettingsFileName = "velmora-command.settings.dat";

enum class WslPathMode { Windows, Linux };
enum class LinuxDisplayBackend { Wayland, Auto };

// Exactly "windows" or "linux".
fw::Result<WslPathMode> read_wsl_path_mode(const nlohmann::json& value);
// Exactly "wayland" or "auto".
fw::Result<LinuxDisplayBackend> read_display_backend(const nlohmann::json& value);
std::string_view display_backend_name(LinuxDisplayBackend backend);
TypeDescription describe_wsl_path_mode();
TypeDescription describe_display_backend();

// The shared store of the settings file in the application's data folder.
fw::Result<std::shared_ptr<fw::SettingsStore>> open_settings_store(fw::App& app);

fw::Result<std::optional<std::string>> get_default_server_url(fw::App& app);
fw::Result<void> set_default_server_url(fw::App& app, const std::optional<std::string>& url);
server::WslConfig get_wsl_config(fw::App& app);
fw::Result<void> set_wsl_config(fw::App& app, const server::WslConfig& config);
std::optional<LinuxDisplayBackend> get_display_backend();
void set_display_backend(fw::App& app, LinuxDisplayBackend backend);
// Refused on this platform.
fw::Result<std::string> install_cli(fw::App& app);

inline constexpr std::string_view kInstallCliRefusal =
    "CLI installation is only supported on macOS & Linux";

}  // namespace velmora
