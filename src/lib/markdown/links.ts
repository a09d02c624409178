// Every click on a link in a rendered reply is handled here: web and mail addresses open in the
// system's browser or mail program, fragment links scroll within the reply, and nothing else happens. No link
// may navigate the page (which holds the sidecar's password and the native bridge) or open a
// second window of the application.
import type { MouseEvent } from "react";
import { isDesktop } from "../native/core";
import { openUrl } from "../native/opener";

/** Addresses the shell's opener hands to the system. */
const EXTERNAL = /^(?:https?:\/\/|mailto:)/i;
/** The prefix the sanitiser gives every id of a reply. */
const ID_PREFIX = "user-content-";

export type LinkTarget = { kind: "web"; url: string } | { kind: "fragment"; id: string } | { kind: "none" };

export function linkTarget(href: string | undefined): LinkTarget {
  if (!href) return { kind: "none" };
  if (EXTERNAL.test(href)) return { kind: "web", url: href };
  if (href.startsWith("#") && href.length > 1) {
    let id = href.slice(1);
    try {
      id = decodeURIComponent(id);
    } catch {
      // Kept as written.
    }
    return { kind: "fragment", id };
  }
  return { kind: "none" };
}

/** Opens a web or mail address with the system's handler. */
export function openWebUrl(url: string): void {
  if (isDesktop()) {
    openUrl(url).catch((error) => console.error("Failed to open link", error));
  } else {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

function scrollToFragment(from: Element, id: string): void {
  const scope = from.closest("[data-markdown]") ?? document.body;
  const wanted = [id, ID_PREFIX + id];
  const target = [...scope.querySelectorAll("[id]")].find((element) => wanted.includes(element.id));
  target?.scrollIntoView({ behavior: "smooth", block: "start" });
}

/** The click and middle-click handler of every rendered link. */
export function handleLinkClick(event: MouseEvent<HTMLAnchorElement>): void {
  // The shell's own link handler may have opened a web address already.
  const handled = event.defaultPrevented;
  event.preventDefault();
  if (handled) return;
  const target = linkTarget(event.currentTarget.getAttribute("href") ?? undefined);
  if (target.kind === "web") openWebUrl(target.url);
  else if (target.kind === "fragment" && event.type === "click")
    scrollToFragment(event.currentTarget, target.id);
}
