// The settings dialog, opened by "settings.open"; filled in with the settings subsystem.
export function SettingsModal() {
  return null;
}
