// The code highlighter of rendered replies: one instance for the page, its grammars prepared
// ahead where a block in a language is being written.
import rehypeHighlight from "rehype-highlight";
import { idle } from "./idle";

type Highlight = ReturnType<typeof rehypeHighlight>;

// The highlighter registers its languages when it is set up: once, not for every render, and
// apart from evaluating this chunk (both take a while).
let highlight: Highlight | null = null;
const highlighter = (): Highlight => (highlight ??= rehypeHighlight());
export const rehypeHighlightOnce = highlighter;

/** Sets the highlighter up, registering its languages. */
export function prepareHighlighter(): void {
  highlighter();
}

const warmed = new Set<string>();

/** Highlights an empty block in the language, which prepares the language's grammar. */
export function compileGrammar(language: string): void {
  warmed.add(language);
  const code = {
    type: "element",
    tagName: "code",
    properties: { className: [`language-${language}`] },
    children: [],
  };
  const tree = {
    type: "root",
    children: [{ type: "element", tagName: "pre", properties: {}, children: [code] }],
  };
  const file = { message() {} };
  highlighter()(tree as never, file as never);
}

/**
 * Prepares the highlighter's grammar of a language while the page is idle; its first use
 * would otherwise cost a long task when the block being written closes.
 */
export function warmHighlighter(language: string): void {
  if (warmed.has(language)) return;
  warmed.add(language);
  void idle().then(() => compileGrammar(language));
}
