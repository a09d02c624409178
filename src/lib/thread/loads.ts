// Only the newest load of a session's messages may store its answer: a load that was started
// earlier but answers later would replace a newer list (the one holding a reply, say).

const newest = new Map<string, number>();
let counter = 0;

export interface LoadTicket {
  session: string;
  /** Whether no load of the same session has begun since this one. */
  current(): boolean;
}

export function beginLoad(session: string): LoadTicket {
  const id = ++counter;
  newest.set(session, id);
  return { session, current: () => newest.get(session) === id };
}
