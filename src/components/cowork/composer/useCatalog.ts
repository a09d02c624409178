import { useEffect, useState } from "react";
import { gateway, type Provider } from "../../../lib/gateway";
import { settleChoice } from "../../../lib/composer/choice";
import { useChatRuntime } from "../../../lib/store";

interface Catalog {
  providers: Provider[];
  defaults: Record<string, string>;
  loading: boolean;
}

const EMPTY: Catalog = { providers: [], defaults: {}, loading: true };

/** The provider catalogue, asked for once per composer, and the stored choice kept valid against it. */
export function useCatalog(): Catalog {
  const [catalog, setCatalog] = useState(EMPTY);
  const provider = useChatRuntime((state) => state.provider);
  const model = useChatRuntime((state) => state.model);

  useEffect(() => {
    let gone = false;
    gateway.provider.catalog().then(
      ({ providers, defaults }) => {
        if (!gone) setCatalog({ providers, defaults, loading: false });
      },
      () => {
        if (!gone) setCatalog((current) => ({ ...current, loading: false }));
      },
    );
    return () => {
      gone = true;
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
