// Facts about the running application, read once from the shell and kept for the page's life.
import { getFrameworkVersion, getIdentifier, getName, getVersion } from "./native/app";

export interface RuntimeMeta {
  name?: string;
  version?: string;
  identifier?: string;
  /** The desktop framework's version. */
  framework?: string;
}

let cached: Promise<RuntimeMeta> | null = null;

async function read(): Promise<RuntimeMeta> {
  // Outside the shell every call fails, synchronously or not; each failure leaves its value out.
  const attempt = async (call: () => Promise<string>) => {
    try {
      const value = await call();
      return typeof value === "string" && value !== "" ? value : undefined;
    } catch {
      return undefined;
    }
  };
  const [name, version, identifier, framework] = await Promise.all(
    [getName, getVersion, getIdentifier, getFrameworkVersion].map(attempt),
  );
  const title = typeof document === "undefined" ? "" : document.title;
  const meta: RuntimeMeta = { name: name ?? (title || undefined), version, identifier, framework };
  return Object.fromEntries(Object.entries(meta).filter(([, value]) => value !== undefined));
}

/** Never fails; a value that cannot be read is absent. */
export function runtimeMeta(): Promise<RuntimeMeta> {
  cached ??= read();
  return cached;
}
