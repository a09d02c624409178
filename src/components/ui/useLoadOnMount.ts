import { useEffect } from "react";

/**
 * Starts `load` when the component mounts, and again whenever `load` changes identity (keep it
 * stable with useCallback). The state it sets belongs to that load; a failure is left to `load`
 * to show, and is otherwise ignored.
 */
export function useLoadOnMount(load: () => Promise<unknown>): void {
  useEffect(() => {
    load().catch(() => {});
  }, [load]);
}
