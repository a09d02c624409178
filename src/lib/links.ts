// The product's own pages, opened in the system's browser.
const SITE = "https://velmora.dev";
const COMMUNITY = "https://community.velmora.dev";
const ISSUES = "https://code.velmora.dev/velmora/velmora/issues/new";
const DISCORD = "https://discord.com";

export const links = {
  documentation: `${SITE}/docs`,
  supportForum: `${COMMUNITY}/invite/velmora`,
  discord: `${DISCORD}/invite/velmora`,
  newIssue: (template: "feature_request.yml" | "bug_report.yml") => `${ISSUES}?template=${template}`,
};
