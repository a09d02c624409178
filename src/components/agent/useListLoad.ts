import { useCallback, useEffect, useRef, useState } from "react";

interface Mounted {
  controller: AbortController;
  /** Loads of this mount still out. */
  out: number;
}

/**
 * A list read from the sidecar while the component is mounted: once at mount, on `refresh`,
 * and every `pollMs` when given. A tick is skipped while a load is still out; an answer older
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
    return () => {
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
