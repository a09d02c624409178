import { invoke, Resource } from "./core";

/** A JSON key-value file kept by the shell, resolved against the application's data folder. */
export class Store extends Resource {
  static async load(path: string): Promise<Store> {
    return new Store(await invoke<number>("plugin:store|load", { path }));
  }

  /** The store of `path` if it is open already. */
  static async get(path: string): Promise<Store | null> {
    const rid = await invoke<number | null>("plugin:store|get_store", { path });
    return rid === null ? null : new Store(rid);
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>("plugin:store|get", { rid: this.rid, key });
    return exists ? value : undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke("plugin:store|set", { rid: this.rid, key, value });
  }

  has(key: string): Promise<boolean> {
    return invoke("plugin:store|has", { rid: this.rid, key });
  }

  delete(key: string): Promise<boolean> {
    return invoke("plugin:store|delete", { rid: this.rid, key });
  }

  clear(): Promise<void> {
    return invoke("plugin:store|clear", { rid: this.rid });
  }

  reset(): Promise<void> {
    return invoke("plugin:store|reset", { rid: this.rid });
  }

  keys(): Promise<string[]> {
    return invoke("plugin:store|keys", { rid: this.rid });
  }

  values<T>(): Promise<T[]> {
    return invoke("plugin:store|values", { rid: this.rid });
  }

  entries<T>(): Promise<[string, T][]> {
    return invoke("plugin:store|entries", { rid: this.rid });
  }

  length(): Promise<number> {
    return invoke("plugin:store|length", { rid: this.rid });
  }

  reload(): Promise<void> {
    return invoke("plugin:store|reload", { rid: this.rid });
  }

  save(): Promise<void> {
    return invoke("plugin:store|save", { rid: this.rid });
  }
}

export const load = (path: string) => Store.load(path);
