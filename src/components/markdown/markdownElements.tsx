// The styled elements of a rendered reply.
import type { ComponentProps } from "react";
import type { ExtraProps } from "react-markdown";
import { handleLinkClick } from "../../lib/markdown/links";
import { cn } from "../../lib/utils";

type Props<T extends keyof React.JSX.IntrinsicElements> = ComponentProps<T> & ExtraProps;

const WEB = /^https?:\/\//i;

export function Link({ node: _node, href, className, ...props }: Props<"a">) {
  const web = typeof href === "string" && WEB.test(href);
  return (
    <a
      {...props}
      href={href}
      target={web ? "_blank" : undefined}
      rel={web ? "noopener noreferrer" : undefined}
      onClick={handleLinkClick}
      onAuxClick={handleLinkClick}
      className={cn(
        className,
        "text-primary underline underline-offset-2 transition-colors hover:text-primary/80",
      )}
    />
  );
}

export function Code({ node: _node, className, ...props }: Props<"code">) {
  if (className) return <code {...props} className={cn(className, "text-[#e6edf3]")} />;
  return <code {...props} className="rounded bg-muted px-1.5 py-0.5 font-mono text-sm" />;
}

export function Table({ node: _node, ...props }: Props<"table">) {
  return (
    <div className="my-3 overflow-x-auto">
      <table {...props} className="w-full border-collapse text-sm" />
    </div>
  );
}
