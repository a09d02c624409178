// The worker that highlights long code blocks. It answers a request with the code's lines, a
// number of them per message: the page reads each message in a task of its own, and a whole
// block's tree read at once would hold it up for tens of milliseconds.
import { highlightLines } from "./codeHighlighter";
import type { HighlightAnswer, HighlightRequest } from "./highlightWorker";

const LINES_PER_ANSWER = 128;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<HighlightRequest>) => void) | null;
  postMessage(answer: HighlightAnswer): void;
};

scope.onmessage = ({ data: { id, language, code } }) => {
  let lines;
  try {
    lines = highlightLines(language, code);
  } catch {
    scope.postMessage({ id, failed: true });
    return;
  }
  if (lines === null) {
    scope.postMessage({ id, lines: null, done: true });
    return;
  }
  for (let start = 0; start < lines.length; start += LINES_PER_ANSWER) {
    const end = start + LINES_PER_ANSWER;
    scope.postMessage({ id, lines: lines.slice(start, end), done: end >= lines.length });
  }
};
