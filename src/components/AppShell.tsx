import { CharacterPickerRoot } from "./character/CharacterPickerRoot";
import { Layout } from "./Layout";
import { SettingsModal } from "./settings/SettingsModal";
import { SetupWizard } from "./cowork/setup/SetupWizard";

/** The layout and, beside it for the whole run, the dialogs that open over it. */
export function AppShell() {
  return (
    <>
      <Layout />
      <SettingsModal />
      <CharacterPickerRoot />
      <SetupWizard />
    </>
  );
}
