import { useEffect, useState } from "react";
import { gateway, PROVIDERS_SAVED, type Provider } from "../../../lib/gateway";
import { settleChoice } from "../../../lib/composer/choice";
import { useChatRuntime } from "../../../lib/store";

interface Catalog {
  providers: Provider[];
  defaults: Record<string, string>;
  loading: boolean;
}

const EMPTY: Catalog = { providers: [], defaults: {}, loading: true };

/**
 * A catalogue that failed, or in which a connected provider listed no models (the sidecar gives
 * a provider a second and a half to answer, and keeps a failure for ten seconds), is asked for
 * again: first after this long, then twice as long each time, up to RETRY_MOST_MS.
 */
export const RETRY_FIRST_MS = 12_000;
const RETRY_MOST_MS = 300_000;

/**
 * The provider catalogue, asked for when the composer shows, again whenever a provider's
 * settings are saved or while a connected provider is missing from it, and the stored choice
 * kept valid against it.
 */
export function useCatalog(): Catalog {
  const [catalog, setCatalog] = useState(EMPTY);
  const provider = useChatRuntime((state) => state.provider);
  const model = useChatRuntime((state) => state.model);

  useEffect(() => {
    let gone = false;
    // Only the newest request's answer is kept.
    let asked = 0;
    let retry: ReturnType<typeof setTimeout> | undefined;
    let wait = RETRY_FIRST_MS;
    const askAgain = () => {
      retry = setTimeout(() => load(false), wait);
      wait = Math.min(wait * 2, RETRY_MOST_MS);
    };
    const load = (fresh: boolean) => {
      const ticket = ++asked;
      clearTimeout(retry);
      if (fresh) wait = RETRY_FIRST_MS;
      gateway.provider.catalog().then(
        ({ providers, defaults, unlisted }) => {
          if (gone || ticket !== asked) return;
          setCatalog({ providers, defaults, loading: false });
          if (unlisted?.length) askAgain();
        },
        () => {
          if (gone || ticket !== asked) return;
          setCatalog((current) => ({ ...current, loading: false }));
          askAgain();
        },
      );
    };
    const saved = () => load(true);
    load(true);
    window.addEventListener(PROVIDERS_SAVED, saved);
    return () => {
      gone = true;
      clearTimeout(retry);
      window.removeEventListener(PROVIDERS_SAVED, saved);
    };
  }, []);

  useEffect(() => {
    if (catalog.providers.length === 0) return;
    const settled = settleChoice(catalog.providers, catalog.defaults, { provider, model });
    if (settled.provider !== provider || settled.model !== model) {
      useChatRuntime.getState().setModel(settled.provider, settled.model);
    }
  }, [catalog, provider, model]);

  return catalog;
}
