// A button shown as an icon: its label is both its tooltip and its accessible name.
import type { ButtonHTMLAttributes } from "react";

export interface IconButtonProps extends Omit<
  ButtonHTMLAttributes<HTMLButtonElement>,
  "type" | "title" | "aria-label"
> {
  label: string;
  /** A tooltip that says more than the label, such as the key that does the same. */
  tooltip?: string;
}

export function IconButton({ label, tooltip = label, ...button }: IconButtonProps) {
  return <button type="button" title={tooltip} aria-label={label} {...button} />;
}
