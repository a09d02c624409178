// The sanitiser of rendered replies: raw HTML in a reply is parsed into elements, then the
// whole tree is cut down to an allow-list for untrusted markdown before anything is
// highlighted or reaches the page.
import { defaultSchema, type Options as Schema } from "rehype-sanitize";

/** Elements removed together with everything inside them. */
const STRIPPED = [
  "script",
  "style",
  "template",
  "noscript",
  "iframe",
  "frame",
  "frameset",
  "noframes",
  "object",
  "embed",
  "noembed",
  "form",
  "textarea",
  "select",
  "button",
  "title",
  "svg",
  "math",
  "xmp",
];

export const SANITIZE_SCHEMA: Schema = {
  ...defaultSchema,
  attributes: {
    ...defaultSchema.attributes,
    // A source set is a list of addresses that no scheme check reads.
    source: [],
  },
  strip: STRIPPED,
};

/** Properties that hold an address. */
const URL_PROPERTIES = [
  "href",
  "src",
  "cite",
  "longDesc",
  "action",
  "formAction",
  "poster",
  "data",
  "ping",
  "icon",
  "manifest",
  "itemId",
  "background",
];

const SAFE_SCHEME = /^(https?|ircs?|mailto|xmpp)$/i;

/**
 * The scheme of an address, or null for a relative one: a colon after the first "/", "?" or
 * "#" is no scheme separator.
 */
export function schemeOf(url: string): string | null {
  const colon = url.indexOf(":");
  if (colon < 0) return null;
  for (const mark of ["/", "?", "#"]) {
    const at = url.indexOf(mark);
    if (at >= 0 && at < colon) return null;
  }
  return url.slice(0, colon);
}

/** The address when it is relative or of an allowed scheme (in any letter case), else empty. */
export function safeUrl(url: string): string {
  const scheme = schemeOf(url);
  return scheme === null || SAFE_SCHEME.test(scheme) ? url : "";
}

interface HastNode {
  type: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

function lowerSchemes(node: HastNode): void {
  if (node.type === "element" && node.properties) {
    for (const key of URL_PROPERTIES) {
      const value = node.properties[key];
      if (typeof value !== "string") continue;
      const scheme = schemeOf(value);
      if (scheme !== null) node.properties[key] = scheme.toLowerCase() + value.slice(scheme.length);
    }
  }
  node.children?.forEach(lowerSchemes);
}

/**
 * Writes every scheme in lower case before the sanitiser runs, whose scheme check would
 * otherwise drop "HTTPS:" as it drops "JavaScript:".
 */
export function rehypeLowerSchemes() {
  return (tree: HastNode) => lowerSchemes(tree);
}
