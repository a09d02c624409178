// Elements of a rendered reply that only take fixed classes; the classes the markdown
// extensions give them (task lists, footnotes) are kept.
import { createElement, type ComponentProps, type ComponentType } from "react";
import type { ExtraProps } from "react-markdown";
import { cn } from "../../lib/utils";

export const STYLED_CLASSES = {
  ul: "my-2 ml-4 list-outside list-disc space-y-0.5",
  ol: "my-2 ml-4 list-outside list-decimal space-y-0.5",
  li: "leading-relaxed",
  h1: "mt-4 mb-2 text-xl font-bold",
  h2: "mt-3 mb-1.5 text-lg font-semibold",
  h3: "mt-2 mb-1 text-base font-semibold",
  blockquote: "my-2 border-l-2 border-border pl-3 text-muted-foreground italic",
  th: "border border-border bg-muted px-3 py-2 text-left font-semibold",
  td: "border border-border px-3 py-2",
  p: "my-1 leading-relaxed",
  strong: "font-semibold",
  em: "italic",
  hr: "my-4 border-border",
} as const;

type Tag = keyof typeof STYLED_CLASSES;

export function styled<T extends Tag>(tag: T): ComponentType<ComponentProps<T> & ExtraProps> {
  const Styled = ({ node: _node, className, ...props }: ComponentProps<T> & ExtraProps) =>
    createElement(tag, { ...props, className: cn(STYLED_CLASSES[tag], className) });
  Styled.displayName = `Markdown.${tag}`;
  return Styled;
}

/** Every styled element by its tag. */
export function styledElements(): { [K in Tag]: ComponentType<ComponentProps<K> & ExtraProps> } {
  const entries = (Object.keys(STYLED_CLASSES) as Tag[]).map((tag) => [tag, styled(tag)]);
  return Object.fromEntries(entries);
}
