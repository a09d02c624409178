/*
 * Reads and writes the shell's preferences through a settings store, and converts enum values to
 * and from their JSON names. A setter that keeps a value opens the store, changes it and then
 * saves, so a failure to open changes nothing and a failure to save is reported to the caller.
 */
#include "settings_commands.hpp"

#include "json_read.hpp"

namespace velmora {

namespace {

// Shared by the two-valued enums. The match is exact and case-sensitive: `auto` is read as Auto,
// while `Auto` fails as an unknown variant with both names listed.
template <class Enum>
fw::Result<Enum> read_named(const nlohmann::json& value, std::string_view first, Enum first_value,
                            std::string_view second, Enum second_value) {
  if (!value.is_string()) return json_read::invalid_type(value, "a string");
  // The reference avoids a copy and relies on the string check above.
  const auto& text = value.get_ref<const std::string&>();
  if (text == first) return first_value;
  if (text == second) return second_value;
  return json_read::unknown_variant(text, {first, second});
}

fw::Result<void> save_store(fw::SettingsStore& store) {
  auto saved = store.save();
  // The leading text tells a failed save from a failed opening; the store's own message follows as
  // the cause.
  if (!saved) return fw::Error::with_cause("Failed to save settings", saved.error().message);
  return {};
}

}  // namespace

fw::Result<WslPathMode> read_wsl_path_mode(const nlohmann::json& value) {
  return read_named(value, "windows", WslPathMode::Windows, "linux", WslPathMode::Linux);
}

fw::Result<LinuxDisplayBackend> read_display_backend(const nlohmann::json& value) {
  return read_named(value, "wayland", LinuxDisplayBackend::Wayland, "auto",
                    LinuxDisplayBackend::Auto);
}

// The inverse of `read_display_backend`, so the names in both must stay the same.
std::string_view display_backend_name(LinuxDisplayBackend backend) {
  return backend == LinuxDisplayBackend::Wayland ? "wayland" : "auto";
}

TypeDescription describe_wsl_path_mode() {
  TypeDescription type{"WslPathMode", "velmora_command_lib", TypeDescription::Kind::StringEnum};
  // The second text of each entry is the name `read_wsl_path_mode` accepts.
  type.variants = {{"Windows", "windows", ""}, {"Linux", "linux", ""}};
  return type;
}

TypeDescription describe_display_backend() {
  TypeDescription type{"LinuxDisplayBackend", "velmora_command_lib",
                       TypeDescription::Kind::StringEnum};
  type.variants = {{"Wayland", "wayland", ""}, {"Auto", "auto", ""}};
  return type;
}

fw::Result<std::shared_ptr<fw::SettingsStore>> open_settings_store(fw::App& app) {
  auto dir = app.paths().app_data_dir();
  // An unavailable data folder and a store that will not open share this leading text and differ
  // only in the cause.
  if (!dir) return fw::Error::with_cause("Failed to open settings store", dir.error().message);
  auto store = app.stores().open(*dir / kSettingsFileName);
  if (!store) return fw::Error::with_cause("Failed to open settings store", store.error().message);
  return *store;
}

fw::Result<std::optional<std::string>> get_default_server_url(fw::App& app) {
  auto store = open_settings_store(app);
  if (!store) return store.error();
  auto value = (*store)->get("defaultServerUrl");
  // A missing key and a value of another type both read as unset, so an unexpected entry does not
  // fail the call; only opening the store can.
  if (!value || !value->is_string()) return std::optional<std::string>{};
  return std::optional<std::string>(value->get<std::string>());
}

fw::Result<void> set_default_server_url(fw::App& app, const std::optional<std::string>& url) {
  auto store = open_settings_store(app);
  if (!store) return store.error();
  // None removes the key instead of storing null, so a later read finds it unset.
  if (url) {
    (*store)->set("defaultServerUrl", *url);
  } else {
    (*store)->erase("defaultServerUrl");
  }
  return save_store(**store);
}

server::WslConfig get_wsl_config(fw::App&) {
  return {false};
}

fw::Result<void> set_wsl_config(fw::App& app, const server::WslConfig& config) {
  auto store = open_settings_store(app);
  if (!store) return store.error();
  (*store)->set("wslEnabled", config.enabled);
  return save_store(**store);
}

std::optional<LinuxDisplayBackend> get_display_backend() {
  // No value, which the command turns into null for the page.
  return std::nullopt;
}

void set_display_backend(fw::App&, LinuxDisplayBackend) {}

fw::Result<std::string> install_cli(fw::App&) {
  return fw::fail(std::string(kInstallCliRefusal));
}

}  // namespace velmora
