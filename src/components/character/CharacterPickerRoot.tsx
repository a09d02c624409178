// The character picker, opened by "character.open"; filled in with the conversation workspace.
export function CharacterPickerRoot() {
  return null;
}
