// The markdown pipeline of rendered replies, shared by the renderer's components: parse with
// the GitHub extensions, parse embedded HTML, sanitise, then highlight code.
import type { ReactElement } from "react";
import Markdown, { type Components, type Options } from "react-markdown";
import rehypeSanitize from "rehype-sanitize";
import { remarkGfm } from "../../lib/markdown/gfm";
import { compileGrammar, prepareHighlighter, rehypeHighlightOnce } from "../../lib/markdown/highlight";
import { rehypeRaw } from "../../lib/markdown/htmlParser";
import { rehypeLowerSchemes, safeUrl, SANITIZE_SCHEMA } from "../../lib/markdown/sanitize";
import { CodeBlock } from "./CodeBlock";
import * as Element from "./markdownElements";
import { styledElements } from "./markdownStyled";

export { warmHighlighter } from "../../lib/markdown/highlight";

type PluggableList = NonNullable<Options["rehypePlugins"]>;

const REMARK: PluggableList = [remarkGfm];
// Raw HTML is parsed, then everything is sanitised; only then is code highlighted.
const SAFE: PluggableList = [rehypeRaw, rehypeLowerSchemes, [rehypeSanitize, SANITIZE_SCHEMA]];
const HIGHLIGHTED: PluggableList = [...SAFE, rehypeHighlightOnce];
// Without a "<" the text holds no HTML, and parsing it as HTML again changes nothing; the
// sanitiser still runs.
const SAFE_TEXT: PluggableList = SAFE.slice(1);
const HIGHLIGHTED_TEXT: PluggableList = HIGHLIGHTED.slice(1);

function plugins(content: string, highlighted: boolean): PluggableList {
  const html = content.includes("<");
  if (highlighted) return html ? HIGHLIGHTED : HIGHLIGHTED_TEXT;
  return html ? SAFE : SAFE_TEXT;
}

const COMPONENTS: Components = {
  ...styledElements(),
  pre: CodeBlock,
  code: Element.Code,
  a: Element.Link,
  table: Element.Table,
};
// The sanitiser prefixes ids itself; a second prefix would break footnote links.
const REMARK_REHYPE = { clobberPrefix: "" };

export const renderMarkdown = (content: string, highlighted: boolean): ReactElement =>
  Markdown({
    children: content,
    remarkPlugins: REMARK,
    rehypePlugins: plugins(content, highlighted),
    remarkRehypeOptions: REMARK_REHYPE,
    components: COMPONENTS,
    urlTransform: safeUrl,
  });

/** Rendered blocks by their text, the `limit` used last kept. */
function renderedByText(limit: number, highlighted: boolean): (content: string) => ReactElement {
  const known = new Map<string, ReactElement>();
  return (content) => {
    let element = known.get(content);
    if (element) known.delete(content);
    else element = renderMarkdown(content, highlighted);
    known.set(content, element);
    if (known.size > limit) known.delete(known.keys().next().value!);
    return element;
  };
}

/**
 * `content` rendered as a finished block: a block parsed while its reply streamed is not parsed
 * again when the stored message replaces the stream.
 */
export const renderFinished = renderedByText(500, true);

/**
 * `content` rendered without highlighting, as a block still being written shows: a streaming
 * render's block is parsed in a task before its frame, and the render finds it here.
 */
export const renderOpen = renderedByText(2, false);

// Samples of every kind of block, smallest first: rendering each once compiles the code of the
// parser, sanitiser and highlighter a part at a time.
const SAMPLES = [
  "a",
  "Some **bold**, *italic*, `code`, ~~gone~~, a [link](https://example.com) and https://example.org.",
  "# Title\n\n> quoted\n\n---",
  "- [x] done\n- open\n\n1. first\n2. second",
  "| a | b |\n|---|---|\n| 1 | 2 |",
  "<kbd>x</kbd>",
  "A footnote[^1].\n\n[^1]: The note.",
  "```\nplain code\n```",
];

/**
 * The steps that prepare the renderer, each short enough for one idle period: without them
 * the first reply would pay for compiling the pipeline's code while it streams.
 */
export const warmSteps = (): (() => void)[] => [
  prepareHighlighter,
  ...SAMPLES.map((sample) => () => void renderMarkdown(sample, false)),
  () => compileGrammar("typescript"),
  () => void renderMarkdown("```ts\nconst answer: number = 42;\n```", true),
];
