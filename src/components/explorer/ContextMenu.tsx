// The explorer's menu for one entry, at the pointer; the browser's own menu never shows.
import type { ReactNode } from "react";

export type MenuAction = "newFile" | "newFolder" | "rename" | "reveal" | "delete";

interface Props {
  x: number;
  y: number;
  onAction(action: MenuAction): void;
}

function Item({ children, danger, onClick }: { children: ReactNode; danger?: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className={`block w-full px-3 py-1 text-left text-xs hover:bg-muted ${danger ? "text-destructive" : ""}`}
    >
      {children}
    </button>
  );
}

export function ContextMenu({ x, y, onAction }: Props) {
  const separator = <div role="separator" className="my-1 h-px bg-border" />;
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
      <Item onClick={() => onAction("rename")}>Rename</Item>
      <Item onClick={() => onAction("reveal")}>Reveal in Finder</Item>
      {separator}
      <Item danger onClick={() => onAction("delete")}>
        Delete
      </Item>
    </div>
  );
}
