// The first-run setup wizard, opened by "setup.open"; filled in with the conversation workspace.
export function SetupWizard() {
  return null;
}
