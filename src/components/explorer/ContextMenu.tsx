// The explorer's menu for one entry, or for the opened folder, at the pointer; the browser's own
// menu never shows.
import type { ReactNode } from "react";

export type MenuAction = "newFile" | "newFolder" | "rename" | "reveal" | "delete";

interface Props {
  x: number;
  y: number;
  /** On the opened folder itself, which is not renamed or deleted from inside. */
  onRoot?: boolean;
  onAction(action: MenuAction): void;
}

const ROOT_KEPT = "The opened folder is not renamed or deleted from here";

function Item({
  children,
  danger,
  disabledTitle,
  onClick,
}: {
  children: ReactNode;
  danger?: boolean;
  disabledTitle?: string;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabledTitle !== undefined}
      title={disabledTitle}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className={`block w-full px-3 py-1 text-left text-xs hover:bg-muted disabled:opacity-50 disabled:hover:bg-transparent ${danger ? "text-destructive" : ""}`}
    >
      {children}
    </button>
  );
}

export function ContextMenu({ x, y, onRoot, onAction }: Props) {
  const separator = <div role="separator" className="my-1 h-px bg-border" />;
  const kept = onRoot ? ROOT_KEPT : undefined;
  return (
    <div
      role="menu"
      style={{ left: x, top: y }}
      onContextMenu={(event) => event.preventDefault()}
      onClick={(event) => event.stopPropagation()}
      className="fixed z-50 min-w-40 rounded-md border border-border bg-popover py-1 text-popover-foreground shadow-lg"
    >
      <Item onClick={() => onAction("newFile")}>New File</Item>
      <Item onClick={() => onAction("newFolder")}>New Folder</Item>
      {separator}
      <Item disabledTitle={kept} onClick={() => onAction("rename")}>
        Rename
      </Item>
      <Item onClick={() => onAction("reveal")}>Reveal in Finder</Item>
      {separator}
      <Item danger disabledTitle={kept} onClick={() => onAction("delete")}>
        Delete
      </Item>
    </div>
  );
}
