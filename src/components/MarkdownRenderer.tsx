import { memo } from "react";
import Markdown, { type Components, type Options } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import rehypeRaw from "rehype-raw";
import rehypeSanitize from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import { rehypeLowerSchemes, safeUrl, SANITIZE_SCHEMA } from "../lib/markdown/sanitize";
import { cn } from "../lib/utils";
import "./markdown.css";
import { CodeBlock } from "./CodeBlock";
import * as Element from "./markdownElements";
import { styledElements } from "./markdownStyled";

type PluggableList = NonNullable<Options["rehypePlugins"]>;

const REMARK: PluggableList = [remarkGfm];
// Raw HTML is parsed, then everything is sanitised; only then is code highlighted.
const SAFE: PluggableList = [rehypeRaw, rehypeLowerSchemes, [rehypeSanitize, SANITIZE_SCHEMA]];
const HIGHLIGHTED: PluggableList = [...SAFE, rehypeHighlight];
const COMPONENTS: Components = {
  ...styledElements(),
  pre: CodeBlock,
  code: Element.Code,
  a: Element.Link,
  table: Element.Table,
};
// The sanitiser prefixes ids itself; a second prefix would break footnote links.
const REMARK_REHYPE = { clobberPrefix: "" };

interface Props {
  content: string;
  /** Off for a block still streaming in: its code is highlighted once the block is finished. */
  highlight?: boolean;
  className?: string;
}

/** One markdown string as styled, sanitised page elements; rendered again only when it changes. */
export const MarkdownRenderer = memo(function MarkdownRenderer({
  content,
  highlight = true,
  className,
}: Props) {
  return (
    <div data-markdown="" className={cn("min-w-0 text-sm break-words", className)}>
      <Markdown
        remarkPlugins={REMARK}
        rehypePlugins={highlight ? HIGHLIGHTED : SAFE}
        remarkRehypeOptions={REMARK_REHYPE}
        components={COMPONENTS}
        urlTransform={safeUrl}
      >
        {content}
      </Markdown>
    </div>
  );
});
