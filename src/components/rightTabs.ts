// The right panel's tabs, in the order the tab row shows them.
export const RIGHT_TABS = [
  "Agent",
  "Git",
  "Neural",
  "Info",
  "Terminal",
  "Files",
  "Screen",
  "Remote",
] as const;

export type RightTab = (typeof RIGHT_TABS)[number];

export const DEFAULT_RIGHT_TAB: RightTab = "Agent";
