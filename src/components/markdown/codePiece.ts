// Highlighted lines as page elements, loaded with the highlighting of the first long block: the
// converter is the markdown pipeline's, which a page that shows no message does not fetch.
import type { ElementContent } from "hast";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import type { ReactElement } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { CodeLine } from "../../lib/markdown/codeLines";

/** A piece of highlighted lines, each but the block's last followed by its line break. */
export function pieceOf(lines: readonly CodeLine[], last: boolean): ReactElement {
  const children: ElementContent[] = [];
  lines.forEach((line, index) => {
    children.push(...line);
    if (!last || index < lines.length - 1) children.push({ type: "text", value: "\n" });
  });
  // The code is text, and the spans keep their classes: nothing becomes markup of its own.
  return toJsxRuntime({ type: "root", children }, { Fragment, jsx, jsxs });
}
