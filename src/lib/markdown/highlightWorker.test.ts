import { highlightLines } from "./codeHighlighter";
import type { CodeLine } from "./codeLines";
import type { HighlightAnswer, HighlightRequest } from "./highlightWorker";

/** A stand-in for the page's worker: the test answers its requests. */
class FakeWorker {
  static made: FakeWorker[] = [];
  requests: HighlightRequest[] = [];
  terminated = false;
  onmessage: ((event: { data: HighlightAnswer }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: ((event: Event) => void) | null = null;
  constructor(
    readonly url: URL,
    readonly options: WorkerOptions,
  ) {
    FakeWorker.made.push(this);
  }
  postMessage(request: HighlightRequest) {
    this.requests.push(request);
  }
  terminate() {
    this.terminated = true;
  }
  answer(data: HighlightAnswer) {
    this.onmessage!({ data });
  }
}

const CODE = "const a = 1;\nlet b = `x`;\nreturn a;";
const LINES = highlightLines("ts", CODE)!;

// The client keeps one worker for the page: every test starts with a module of its own.
async function client() {
  vi.resetModules();
  return import("./highlightWorker");
}

beforeEach(() => {
  FakeWorker.made = [];
  vi.stubGlobal("Worker", FakeWorker);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it("answers each request with its own lines, sent in several messages, from one module worker", async () => {
  const { highlightInWorker } = await client();
  const results: (CodeLine[] | null)[] = [];
  const first = highlightInWorker("ts", CODE).then((lines) => results.push(lines));
  const second = highlightInWorker("klingon", "qapla'").then((lines) => results.push(lines));
  expect(FakeWorker.made).toHaveLength(1);
  const [worker] = FakeWorker.made;
  expect(worker.options).toEqual({ type: "module" });
  const [one, two] = worker.requests;
  expect(one).toMatchObject({ language: "ts", code: CODE });
  expect(two.id).not.toBe(one.id);

  worker.answer({ id: one.id, lines: LINES.slice(0, 2), done: false });
  worker.answer({ id: two.id, lines: null, done: true });
  worker.answer({ id: one.id, lines: LINES.slice(2), done: true });
  await Promise.all([first, second]);
  expect(results).toEqual([null, LINES]);
});

it("drops a dropped request's answer, ends the worker once idle for a while, and makes another", async () => {
  const { highlightInWorker, WORKER_IDLE_MS } = await client();
  const dropped = new AbortController();
  let late = false;
  void highlightInWorker("ts", "let a;", dropped.signal).then(() => (late = true));
  const kept = highlightInWorker("ts", CODE);
  const [worker] = FakeWorker.made;
  dropped.abort();
  // The answer to a dropped request goes nowhere.
  worker.answer({ id: worker.requests[0].id, lines: LINES, done: true });
  worker.answer({ id: worker.requests[1].id, lines: LINES, done: true });
  await kept;
  expect(late).toBe(false);

  vi.advanceTimersByTime(WORKER_IDLE_MS - 1);
  expect(worker.terminated).toBe(false);
  vi.advanceTimersByTime(1);
  expect(worker.terminated).toBe(true);

  void highlightInWorker("ts", CODE);
  expect(FakeWorker.made).toHaveLength(2);
});

it("highlights on the page when the worker fails, or answers that it could not", async () => {
  const { highlightInWorker } = await client();
  const answered = highlightInWorker("ts", CODE);
  const [worker] = FakeWorker.made;
  worker.answer({ id: worker.requests[0].id, failed: true });
  expect(await answered).toEqual(LINES);

  const waiting = highlightInWorker("ts", CODE);
  const error = new Event("error", { cancelable: true });
  worker.onerror!(error);
  expect(error.defaultPrevented).toBe(true);
  expect(worker.terminated).toBe(true);
  expect(await waiting).toEqual(LINES);
  // A worker that failed is not made again.
  expect(await highlightInWorker("ts", CODE)).toEqual(LINES);
  expect(FakeWorker.made).toHaveLength(1);
});

it("highlights on the page where there are no workers", async () => {
  vi.stubGlobal("Worker", undefined);
  const { highlightInWorker } = await client();
  expect(await highlightInWorker("ts", CODE)).toEqual(LINES);
});
