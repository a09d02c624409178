// The code highlighter of rendered replies: one instance for the page, its grammars prepared
// ahead where a block in a language is being written.
import rehypeHighlight from "rehype-highlight";

// The highlighter registers its languages when it is set up: once, not for every render.
const highlight = rehypeHighlight();
export const rehypeHighlightOnce = () => highlight;

const warmed = new Set<string>();
const whenIdle = (work: () => void) =>
  typeof requestIdleCallback === "function" ? requestIdleCallback(work) : setTimeout(work, 1);

/**
 * Prepares the highlighter's grammar of a language while the page is idle; its first use
 * would otherwise cost a long task when the block being written closes.
 */
export function warmHighlighter(language: string): void {
  if (warmed.has(language)) return;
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
  whenIdle(() => highlight(tree as never, file as never));
}
