// The fallback line editor's reading of a typed line.

/**
 * Splits a line into words: white space separates them; a double or single quote opens a run
 * that ends at the next quote of the same kind, the quotes dropped and white space inside kept.
 * There is no escape character; an unclosed run goes to the end of the line.
 */
export function splitWords(line: string): string[] {
  const words: string[] = [];
  let word = "";
  let inWord = false;
  let quote: string | null = null;
  for (const char of line) {
    if (quote) {
      if (char === quote) quote = null;
      else word += char;
    } else if (char === '"' || char === "'") {
      quote = char;
      inWord = true;
    } else if (/\s/.test(char)) {
      if (inWord) words.push(word);
      word = "";
      inWord = false;
    } else {
      word += char;
      inWord = true;
    }
  }
  if (inWord) words.push(word);
  return words;
}

/** The working directory after "cd target", with no normalisation ("cd .." in ~ gives ~/..). */
export function changeDirectory(cwd: string, target: string): string {
  if (target === "~") return "~";
  if (target.startsWith("/")) return target;
  return `${cwd}/${target}`;
}
