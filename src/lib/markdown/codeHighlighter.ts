// The highlighter of long code blocks, in the worker and, where there is none, on the page: the
// grammars the highlighter of rendered replies registers, picked by name or alias the same way.
import { common, createLowlight } from "lowlight";
import { splitLines, type CodeLine } from "./codeLines";

let lowlight: ReturnType<typeof createLowlight> | null = null;

/**
 * The code highlighted as the language, in lines; null for a language the highlighter does not
 * know, whose code stays plain.
 */
export function highlightLines(language: string, code: string): CodeLine[] | null {
  lowlight ??= createLowlight(common);
  if (!lowlight.registered(language)) return null;
  return splitLines(lowlight.highlight(language, code).children);
}
