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
 * The provider catalogue, asked for when the composer shows and again whenever a provider's
 * settings are saved, and the stored choice kept valid against it.
 */
export function useCatalog(): Catalog {
  const [catalog, setCatalog] = useState(EMPTY);
  const provider = useChatRuntime((state) => state.provider);
  const model = useChatRuntime((state) => state.model);

  useEffect(() => {
    let gone = false;
    // Only the newest request's answer is kept.
    let asked = 0;
    const load = () => {
      const ticket = ++asked;
      gateway.provider.catalog().then(
        ({ providers, defaults }) => {
          if (!gone && ticket === asked) setCatalog({ providers, defaults, loading: false });
        },
        () => {
          if (!gone && ticket === asked) setCatalog((current) => ({ ...current, loading: false }));
        },
      );
    };
    load();
    window.addEventListener(PROVIDERS_SAVED, load);
    return () => {
      gone = true;
      window.removeEventListener(PROVIDERS_SAVED, load);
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
