import { useCallback, useEffect, useRef, useState } from "react";
import { gateway } from "../../../lib/gateway";

/**
 * The names of the providers the sidecar has connected, asked when the wizard opens and again
 * whenever `onStep` (the provider step shows): on a first start the opening ask may run while the
 * sidecar still migrates. Only the newest ask stores its answer; a failed ask gives none.
 */
export function useConnectedProviders(visible: boolean, onStep: boolean): string[] {
  const [providers, setProviders] = useState<string[]>([]);
  const ask = useRef(0);

  const askProviders = useCallback(() => {
    const ticket = ++ask.current;
    gateway.provider
      .catalog()
      .then(
        (catalog) =>
          catalog.providers.filter((provider) => provider.connected).map((provider) => provider.name),
        () => [],
      )
      .then((names) => {
        if (ticket === ask.current) setProviders(names);
      });
  }, []);

  useEffect(() => {
    if (!visible) return;
    const asks = ask;
    askProviders();
    return () => {
      // An answer that arrives after the wizard closed or unmounted is dropped.
      asks.current++;
    };
  }, [visible, askProviders]);

  useEffect(() => {
    if (visible && onStep) askProviders();
  }, [visible, onStep, askProviders]);

  return providers;
}
