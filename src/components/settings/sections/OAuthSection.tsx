// The settings dialog's OAuth sign-in section; filled in with the integrations.
export function OAuthSection() {
  return null;
}
