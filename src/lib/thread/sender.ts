// Sends prompts for the thread and follows their streamed replies. Every send is a run of its
// own, with its own abort controller: a stopped, left or disposed run shows no further piece,
// so an old reply can neither reappear nor mix into a later one.
import { gateway, workflow, type Attachment, type ChatMode } from "../gateway";
import { showMade } from "../markdown/finishing";
import { useSessionStore } from "../store";
import { FrameBatcher } from "./frames";
import { loadAfterReply } from "./history";
import { optimisticMessage, sessionDirectory } from "./records";
import { readReply } from "./stream";

export interface SendChoice {
  mode: ChatMode;
  provider: string;
  model: string;
}

/** How a send ended: "refused" when it did not start, "failed" when the prompt did not go through. */
export type SendOutcome = "done" | "stopped" | "failed" | "refused";

export interface SenderEvents {
  /** The pane's one sending flag. */
  sending(on: boolean): void;
  /** The optimistic message of a send that failed, and why it failed. */
  failed(messageId: string, reason: string): void;
  /** The whole text the streaming reply will show next, a task before the frame that shows it. */
  prepare?(text: string): void;
}

/** The title the sidecar gives a session made without one, until its first prompt names it. */
const UNTITLED = "New session";

/** How long a stopped reply may take to end by itself before its request is cancelled. */
export const STOP_GRACE_MS = 2_000;

interface Run {
  session: string;
  directory?: string;
  controller: AbortController;
  reader?: ReadableStreamDefaultReader<Uint8Array>;
  batcher: FrameBatcher;
  /** Stop was pressed: the reply's pieces are no longer shown. */
  stopped: boolean;
  /** Cancelled for good (the pane went away or the session did): nothing more is stored. */
  cancelled: boolean;
  grace?: ReturnType<typeof setTimeout>;
}

const store = () => useSessionStore.getState();

function cancelRequest(run: Run): void {
  run.controller.abort();
  run.reader?.cancel().catch(() => {});
}

export class ThreadSender {
  private current: Run | null = null;
  private readonly runs = new Set<Run>();
  /** Per session, the end of its last run: the next send of that session waits for it. */
  private readonly tails = new Map<string, Promise<void>>();

  constructor(private readonly events: SenderEvents) {}

  get sending(): boolean {
    return this.current !== null;
  }

  async send(text: string, attachments: Attachment[], choice: SendChoice): Promise<SendOutcome> {
    const { active, sessions } = store();
    const content = text.trim();
    if (!active || this.current || (!content && attachments.length === 0)) return "refused";

    const run: Run = {
      session: active,
      directory: sessionDirectory(sessions, active),
      controller: new AbortController(),
      batcher: new FrameBatcher(
        (piece) => {
          store().appendStreamChunk(active, { text: piece });
          // Blocks of the reply that were made since the last render show in this one.
          showMade();
        },
        (piece) => this.events.prepare?.((store().streaming[active] ?? "") + piece),
      ),
      stopped: false,
      cancelled: false,
    };
    this.current = run;
    this.runs.add(run);
    this.events.sending(true);
    let ended = () => {};
    const previous = this.tails.get(run.session);
    const tail = new Promise<void>((resolve) => (ended = resolve));
    this.tails.set(run.session, tail);
    try {
      // A stopped reply of the same session is stored before the next prompt goes out.
      if (previous) await previous;
      if (run.cancelled || run.stopped) return "stopped";
      return await this.follow(run, content, attachments, choice);
    } finally {
      clearTimeout(run.grace);
      run.batcher.discard();
      if (!run.cancelled) store().clearStream(run.session);
      this.runs.delete(run);
      if (this.current === run) {
        this.current = null;
        this.events.sending(false);
      }
      if (this.tails.get(run.session) === tail) this.tails.delete(run.session);
      ended();
    }
  }

  private async follow(
    run: Run,
    content: string,
    attachments: Attachment[],
    { mode, provider, model }: SendChoice,
  ): Promise<SendOutcome> {
    const optimistic = optimisticMessage(run.session, content);
    store().appendMessage(run.session, optimistic);
    try {
      run.reader = await gateway.session.streamPrompt(run.session, {
        content,
        attachments,
        mode,
        provider,
        model,
        directory: run.directory,
        signal: run.controller.signal,
      });
      if (run.cancelled) run.reader.cancel().catch(() => {});
      await readReply(run.reader, (piece) => {
        if (!run.stopped && !run.cancelled) run.batcher.push(piece);
      });
    } catch (error) {
      if (run.cancelled) return "stopped";
      if (!run.stopped) {
        this.events.failed(optimistic.info.id, error instanceof Error ? error.message : String(error));
        return "failed";
      }
    }
    if (run.cancelled) return "stopped";
    if (run.stopped) {
      // The workflow may have moved on before the stop took hold.
      void this.fetchTitle(run);
      await this.fetchStored(run);
      return "stopped";
    }
    run.batcher.flush();
    // The composer is free again whether or not the title has come.
    void this.fetchTitle(run);
    await this.fetchStored(run);
    return "done";
  }

  /** Fetches the session's new stored messages (and workflow) once; only the newest load stores. */
  private async fetchStored(run: Run): Promise<void> {
    if (run.cancelled) return;
    try {
      if (!(await loadAfterReply(run.session, run.directory))) return;
    } catch {
      return;
    }
    store().clearStream(run.session);
    const status = await workflow.status(run.session);
    if (!run.cancelled) store().setWorkflow(run.session, status);
  }

  /** A session still untitled took its title from its first prompt: the sidebar shows it. */
  private async fetchTitle(run: Run): Promise<void> {
    const known = store().sessions.find((session) => session.id === run.session);
    if (!known || (known.title && known.title !== UNTITLED)) return;
    try {
      const session = await gateway.session.get(run.session, { directory: run.directory });
      const still = store().sessions.some((item) => item.id === run.session);
      if (!run.cancelled && still && session.id === run.session) store().upsertSession(session);
    } catch {
      // The title shows with the next load of the list.
    }
  }

  /**
   * Stops the reply: the session it streams in is told to abort, its pieces stop showing at
   * once and the composer is free again. The body is given a short time to end, so that the
   * stored partial reply can be fetched; then the request is cancelled.
   */
  stop(): void {
    const run = this.current;
    if (!run) {
      const { active, sessions } = store();
      if (!active) return;
      gateway.session.abort(active, { directory: sessionDirectory(sessions, active) }).catch(() => {});
      store().clearStream(active);
      return;
    }
    run.stopped = true;
    run.batcher.discard();
    store().clearStream(run.session);
    this.current = null;
    this.events.sending(false);
    gateway.session.abort(run.session, { directory: run.directory }).catch(() => {});
    run.grace = setTimeout(() => cancelRequest(run), STOP_GRACE_MS);
  }

  /** Ends the runs of a session that is gone; nothing of them is shown or stored any more. */
  leave(session: string): void {
    for (const run of this.runs) if (run.session === session) this.cancel(run);
  }

  /** Ends every run: the pane goes away. */
  dispose(): void {
    for (const run of this.runs) this.cancel(run, false);
  }

  private cancel(run: Run, notify = true): void {
    run.cancelled = true;
    run.batcher.discard();
    cancelRequest(run);
    store().clearStream(run.session);
    if (this.current === run) {
      this.current = null;
      if (notify) this.events.sending(false);
    }
  }
}
