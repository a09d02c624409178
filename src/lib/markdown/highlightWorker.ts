// Long code blocks are highlighted in a worker, so that the page goes on while the highlighter
// runs. One worker serves the page: it is made when first needed and ended once it has had
// nothing to do for a while, which gives its memory back. Where there is no worker, or it
// fails, the code is highlighted on the page instead, in one task.
import type { CodeLine } from "./codeLines";

export interface HighlightRequest {
  id: number;
  language: string;
  code: string;
}

/**
 * Some of the lines, the last of them with `done`; null lines for a language the highlighter
 * does not know.
 */
export type HighlightAnswer =
  { id: number; lines: CodeLine[] | null; done: boolean } | { id: number; failed: true };

/** How long the worker is kept with nothing to do. */
export const WORKER_IDLE_MS = 10_000;

interface Job {
  request: HighlightRequest;
  lines: CodeLine[];
  resolve(lines: CodeLine[] | null): void;
  reject(error: unknown): void;
}

let worker: Worker | null = null;
/** Set once the worker failed: from then on, code is highlighted on the page. */
let broken = false;
let lastId = 0;
const jobs = new Map<number, Job>();
let idleTimer: ReturnType<typeof setTimeout> | undefined;

function onPage(request: HighlightRequest): Promise<CodeLine[] | null> {
  return import("./codeHighlighter").then(({ highlightLines }) =>
    highlightLines(request.language, request.code),
  );
}

function stop(): void {
  clearTimeout(idleTimer);
  worker?.terminate();
  worker = null;
}

/** Takes the job off the list; the worker stops once it has had none for WORKER_IDLE_MS. */
function finish(id: number): void {
  if (!jobs.delete(id) || jobs.size > 0 || !worker) return;
  clearTimeout(idleTimer);
  idleTimer = setTimeout(stop, WORKER_IDLE_MS);
}

function answered({ data }: MessageEvent<HighlightAnswer>): void {
  const job = jobs.get(data.id);
  // A job that was dropped.
  if (!job) return;
  if ("failed" in data) {
    finish(data.id);
    onPage(job.request).then(job.resolve, job.reject);
  } else if (data.lines === null) {
    finish(data.id);
    job.resolve(null);
  } else {
    for (const line of data.lines) job.lines.push(line);
    if (!data.done) return;
    finish(data.id);
    job.resolve(job.lines);
  }
}

function failed(event: Event): void {
  // Handled here: the page shows the code highlighted all the same.
  event.preventDefault();
  broken = true;
  stop();
  const left = [...jobs.values()];
  jobs.clear();
  for (const job of left) onPage(job.request).then(job.resolve, job.reject);
}

function started(): Worker | null {
  if (worker || broken || typeof Worker === "undefined") return worker;
  try {
    worker = new Worker(new URL("./highlight.worker.ts", import.meta.url), { type: "module" });
  } catch {
    broken = true;
    return null;
  }
  worker.onmessage = answered;
  worker.onerror = failed;
  worker.onmessageerror = failed;
  return worker;
}

/**
 * The code highlighted as the language, in lines (see codeLines.ts); null for a language the
 * highlighter does not know. Rejects when it could be highlighted neither in the worker nor on
 * the page. Once `signal` aborts, the worker's answer is dropped and the promise left waiting.
 */
export function highlightInWorker(
  language: string,
  code: string,
  signal?: AbortSignal,
): Promise<CodeLine[] | null> {
  const request = { id: ++lastId, language, code };
  const current = started();
  if (!current) return onPage(request);
  clearTimeout(idleTimer);
  return new Promise((resolve, reject) => {
    jobs.set(request.id, { request, lines: [], resolve, reject });
    signal?.addEventListener("abort", () => finish(request.id), { once: true });
    current.postMessage(request);
  });
}
