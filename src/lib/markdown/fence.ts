// A block of markdown that is one fenced code block, read without the parser, and whether a
// block can hold code at all.

const OPENING = /^( {0,3})(`{3,}|~{3,})([^\n]*)$/;
export interface Fence {
  language?: string;
  /** The code as it shows: the fence's lines, the opening indent taken off each. */
  lines: string[];
}

const ESCAPE_OR_REFERENCE =
  /\\([!-/:-@[-`{-~])|&(?:#[xX]([0-9A-Fa-f]{1,6})|#([0-9]{1,7})|([A-Za-z][A-Za-z0-9]{0,31}));/g;

/** The character a named reference stands for, as the page's HTML parser reads it; null if none. */
function namedReference(name: string): string | null {
  if (typeof document === "undefined") return null;
  const element = document.createElement("textarea");
  element.innerHTML = `&${name};`;
  const value = element.value;
  // A name that only starts with a reference the parser knows without its ";" is no reference.
  if (value === `&${name};` || (value.endsWith(";") && name !== "semi")) return null;
  return value;
}

/** Text with its backslash escapes and character references decoded, as the markdown parser does. */
function decodeText(text: string): string {
  return text.replace(ESCAPE_OR_REFERENCE, (whole, escaped, hex, decimal, name) => {
    if (escaped) return escaped;
    if (name) return namedReference(name) ?? whole;
    const code = Number.parseInt(hex ?? decimal, hex ? 16 : 10);
    const invalid = code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff);
    return invalid ? "\uFFFD" : String.fromCodePoint(code);
  });
}

/**
 * The code of a block that is one fenced code block and nothing else (open or closed), as the
 * markdown parser would show it; null for any other block.
 */
export function fenceOf(block: string): Fence | null {
  const firstEnd = block.indexOf("\n");
  const opening = OPENING.exec(firstEnd < 0 ? block : block.slice(0, firstEnd));
  if (!opening) return null;
  const lines = block.split("\n");
  const [, indent, marker, info] = opening;
  // A backtick fence's info string holds no backtick.
  if (marker[0] === "`" && info.includes("`")) return null;
  const closing = new RegExp(`^ {0,3}${marker[0] === "`" ? "`" : "~"}{${marker.length},}[ \\t]*$`);
  let end = lines.length;
  for (let index = 1; index < lines.length; index++) {
    if (!closing.test(lines[index])) continue;
    // Text after the closing fence belongs to other blocks.
    if (index !== lines.length - 1) return null;
    end = index;
  }
  const strip = (line: string) => {
    let cut = 0;
    while (cut < indent.length && line[cut] === " ") cut++;
    return line.slice(cut);
  };
  const language = decodeText(info.trim().split(/[ \t]/)[0]).split(/\s+/)[0] || undefined;
  return { language, lines: lines.slice(1, end).map(strip) };
}

/** Fences anywhere (in lists and quotes too), indented lines, and raw <pre> elements. */
const MAY_HOLD_CODE = /```|~~~|^(?: {4}|\t)|<pre/im;

/**
 * Whether the block can hold a code block, the only thing highlighting changes; false means
 * that its rendering without highlighting is its finished rendering.
 */
export function mayHoldCode(block: string): boolean {
  return MAY_HOLD_CODE.test(block);
}
