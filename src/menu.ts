// The application menu, built only on macOS; on every other platform the interface has no
// native menu and its own keys and command palette stand in.
import { commands } from "./bindings";
import { initI18n, t } from "./i18n";
import { links } from "./lib/links";
import { openUrl } from "./lib/native/opener";
import { relaunch } from "./lib/native/process";
import { runUpdater, UPDATER_ENABLED } from "./lib/updater";

export type PredefinedItem =
  | "About"
  | "Hide"
  | "HideOthers"
  | "ShowAll"
  | "Quit"
  | "CloseWindow"
  | "Undo"
  | "Redo"
  | "Cut"
  | "Copy"
  | "Paste"
  | "SelectAll";

export type MenuEntry =
  | { kind: "item"; text: string; accelerator?: string; enabled: boolean; action: () => void }
  | { kind: "predefined"; item: PredefinedItem }
  | { kind: "separator" };

export interface Submenu {
  text: string;
  items: MenuEntry[];
}

export type OsType = "macos" | "windows" | "linux";

/** The platform from what the page itself knows of it, without asking the shell. */
export function osType(): OsType {
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  if (/Mac OS X|Macintosh/.test(agent)) return "macos";
  if (/Windows/.test(agent)) return "windows";
  return "linux";
}

const separator: MenuEntry = { kind: "separator" };
const predefined = (item: PredefinedItem): MenuEntry => ({ kind: "predefined", item });

function item(text: string, action: () => void, accelerator?: string, enabled = true): MenuEntry {
  return { kind: "item", text, accelerator, enabled, action };
}

function open(url: string): () => void {
  return () => void openUrl(url).catch((error) => console.error("Failed to open link", error));
}

/** The menu in the current language; `trigger(id)` dispatches a menu command to the layout. */
export function buildMenu(trigger: (id: string) => void): Submenu[] {
  const to = (id: string) => () => trigger(id);
  return [
    {
      text: t("desktop.menu.app"),
      items: [
        predefined("About"),
        item(
          t("desktop.menu.checkForUpdates"),
          () => void runUpdater({ alertOnFail: true }),
          undefined,
          UPDATER_ENABLED,
        ),
        item(
          t("desktop.menu.installCli"),
          () => void commands.installCli().catch((error) => console.error(error)),
        ),
        item(t("desktop.menu.reloadWebview"), () => window.location.reload()),
        item(t("desktop.menu.restart"), () => {
          void commands
            .killSidecar()
            .catch(() => {})
            .then(() => relaunch())
            .catch(() => {});
        }),
        separator,
        predefined("Hide"),
        predefined("HideOthers"),
        predefined("ShowAll"),
        separator,
        predefined("Quit"),
      ],
    },
    {
      text: t("desktop.menu.file"),
      items: [
        item(t("desktop.menu.file.newSession"), to("session.new"), "Shift+Cmd+S"),
        item(t("desktop.menu.file.openProject"), to("project.open"), "Cmd+O"),
        separator,
        predefined("CloseWindow"),
      ],
    },
    {
      text: t("desktop.menu.edit"),
      items: ["Undo", "Redo", "separator", "Cut", "Copy", "Paste", "SelectAll"].map((name) =>
        name === "separator" ? separator : predefined(name as PredefinedItem),
      ),
    },
    {
      text: t("desktop.menu.view"),
      items: [
        item(t("desktop.menu.view.toggleSidebar"), to("sidebar.toggle"), "Cmd+B"),
        item(t("desktop.menu.view.toggleTerminal"), to("terminal.toggle"), "Ctrl+`"),
        item(t("desktop.menu.view.toggleFileTree"), to("fileTree.toggle")),
        separator,
        item(t("desktop.menu.view.back"), to("common.goBack")),
        item(t("desktop.menu.view.forward"), to("common.goForward")),
        separator,
        item(t("desktop.menu.view.previousSession"), to("session.previous"), "Option+ArrowUp"),
        item(t("desktop.menu.view.nextSession"), to("session.next"), "Option+ArrowDown"),
        separator,
      ],
    },
    {
      text: t("desktop.menu.help"),
      items: [
        item(t("desktop.menu.help.documentation"), open(links.documentation)),
        item(t("desktop.menu.help.supportForum"), open(links.supportForum)),
        separator,
        separator,
        item(t("desktop.menu.help.shareFeedback"), open(links.newIssue("feature_request.yml"))),
        item(t("desktop.menu.help.reportBug"), open(links.newIssue("bug_report.yml"))),
      ],
    },
  ];
}

/**
 * Builds the application menu on macOS, after the language is known, and gives it to the
 * caller; elsewhere returns null at once, every time it is called.
 */
export async function createMenu(trigger: (id: string) => void): Promise<Submenu[] | null> {
  if (osType() !== "macos") return null;
  await initI18n();
  return buildMenu(trigger);
}
