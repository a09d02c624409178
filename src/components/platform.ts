/** The platform's name from a web view's user-agent text; else its first `fallbackLength` characters. */
export function platformName(userAgent: string, fallbackLength = 32): string {
  if (userAgent.includes("Mac OS X")) return "macOS";
  if (userAgent.includes("Windows")) return "Windows";
  if (userAgent.includes("Linux")) return "Linux";
  return userAgent.slice(0, fallbackLength);
}
