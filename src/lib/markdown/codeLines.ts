// Highlighted code as lines, each a list of nodes that holds on its own: a span that crosses a
// line break is cut there and opened again, with the same classes, on the next line.
import type { Element, ElementContent, RootContent } from "hast";

/** One line of highlighted code, without its line break. */
export type CodeLine = ElementContent[];

/** Lines per piece of a code block's view: only the last piece changes as the block grows. */
export const PIECE_LINES = 64;

/** The class names the highlighter gives: words, with hyphens and underscores. */
const CLASS_NAME = /^[\w-]+$/;

const spanOf = (className: string[]): Element => ({
  type: "element",
  tagName: "span",
  properties: { className },
  children: [],
});

function classesOf(node: Element): string[] {
  const value: unknown = node.properties?.className;
  if (!Array.isArray(value)) return [];
  return value.filter((name): name is string => typeof name === "string" && CLASS_NAME.test(name));
}

/**
 * The lines of the highlighter's nodes: a line break in a text ends a line. Only text and
 * spans with their class names come out; a span left empty by a cut is dropped.
 */
export function splitLines(nodes: readonly RootContent[]): CodeLine[] {
  const lines: CodeLine[] = [[]];
  // The spans open where the walk is, outermost first, as they are in the last line.
  const open: Element[] = [];
  const childrenAt = (depth: number) => (depth === 0 ? lines[lines.length - 1] : open[depth - 1].children);
  // An open span is the last child of its parent: nothing is added beside it while it is open.
  const close = (depth: number) => {
    if (open[depth].children.length === 0) childrenAt(depth).pop();
  };
  const breakLine = () => {
    for (let depth = open.length - 1; depth >= 0; depth--) close(depth);
    lines.push([]);
    for (let depth = 0; depth < open.length; depth++) {
      const again = spanOf([...(open[depth].properties.className ?? [])]);
      childrenAt(depth).push(again);
      open[depth] = again;
    }
  };
  const visit = (node: RootContent) => {
    if (node.type === "text") {
      const texts = node.value.split("\n");
      for (let index = 0; index < texts.length; index++) {
        if (index > 0) breakLine();
        if (texts[index]) childrenAt(open.length).push({ type: "text", value: texts[index] });
      }
    } else if (node.type === "element") {
      const span = spanOf(classesOf(node));
      childrenAt(open.length).push(span);
      open.push(span);
      for (const child of node.children) visit(child);
      close(open.length - 1);
      open.pop();
    }
  };
  for (const node of nodes) visit(node);
  return lines;
}

/**
 * The text of lines as they show, joined by line breaks, and the number of nodes they hold;
 * null when they hold anything but text and spans with class names, as `splitLines` makes.
 */
export function readLines(lines: readonly CodeLine[]): { text: string; nodes: number } | null {
  let text = "";
  let nodes = 0;
  const read = (node: ElementContent): boolean => {
    nodes++;
    if (node.type === "text") {
      text += node.value;
      return true;
    }
    if (node.type !== "element" || node.tagName !== "span" || !Array.isArray(node.children)) return false;
    const { className, ...others } = node.properties ?? {};
    if (Object.keys(others).length > 0 || !Array.isArray(className)) return false;
    if (!className.every((name) => typeof name === "string" && CLASS_NAME.test(name))) return false;
    return node.children.every(read);
  };
  for (let index = 0; index < lines.length; index++) {
    if (index > 0) text += "\n";
    if (!lines[index].every(read)) return null;
  }
  return { text, nodes };
}
