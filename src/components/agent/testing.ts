import type { AgentTask } from "../../lib/gateway";

export const task = (fields: Partial<AgentTask>): AgentTask => ({
  id: "t",
  description: "do it",
  status: "pending",
  created_at: Date.now(),
  ...fields,
});

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}
