import { useCallback, useEffect, useRef, useState } from "react";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";

interface Mounted {
  controller: AbortController;
  /** Loads of this mount still out. */
  out: number;
}

/**
 * A list read from the sidecar while the component is mounted: once at mount, on `refresh`,
 * every `pollMs` when given, and after a restore. A tick is skipped while a load is still out; an answer older
 * than the one shown is dropped; unmounting aborts what is out. A failed load keeps the list.
 * `read` must keep its identity (a function defined outside the component).
 */
export function useListLoad<T>(read: (signal: AbortSignal) => Promise<T[]>, pollMs?: number) {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const mounted = useRef<Mounted | null>(null);
  const order = useRef({ started: 0, shown: 0 });

  const load = useCallback(async () => {
    const current = mounted.current;
    if (!current) return;
    const { signal } = current.controller;
    const mine = ++order.current.started;
    current.out++;
    try {
      const list = await read(signal);
      if (signal.aborted || mine < order.current.shown) return;
      order.current.shown = mine;
      setItems(list);
    } catch {
      // Silent: the list as it was stays.
    } finally {
      current.out--;
      if (!signal.aborted) setLoading(false);
    }
  }, [read]);

  useEffect(() => {
    const current: Mounted = { controller: new AbortController(), out: 0 };
    mounted.current = current;
    void load();
    const timer =
      pollMs === undefined
        ? undefined
        : setInterval(() => {
            if (current.out === 0) void load();
          }, pollMs);
    // A restore replaced the sidecar's tasks and schedules.
    const stopRestored = onWindowEvent(WINDOW_EVENTS.dataRestored, () => void load());
    return () => {
      stopRestored();
      clearInterval(timer);
      current.controller.abort();
      if (mounted.current === current) mounted.current = null;
    };
  }, [load, pollMs]);

  const refresh = useCallback(() => {
    setLoading(true);
    return load();
  }, [load]);

  return { items, loading, load, refresh };
}
