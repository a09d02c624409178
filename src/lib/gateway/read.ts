// Tolerant readers shared by every gateway family: the sidecar may send a field in snake_case
// or camelCase, numbers as texts, and lists as arrays or as objects keyed by id.
import { api, type Options } from "../sidecar";

export type JsonObject = Record<string, unknown>;

/** The value when it is an object that is not a list, else an empty object. */
export function obj(value: unknown): JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as JsonObject) : {};
}

const ISO_DATE_TIME =
  /^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?$/i;
const HTTP_DATE =
  /^(?:[A-Za-z]{3}, )?\d{1,2} [A-Za-z]{3} \d{4} \d{2}:\d{2}(?::\d{2})? (?:GMT|UTC|[+-]\d{4})$/;

function dateTime(text: string): number | undefined {
  let candidate: string | undefined;
  if (ISO_DATE_TIME.test(text)) candidate = text.replace(" ", "T").replace(",", ".");
  else if (HTTP_DATE.test(text)) candidate = text;
  if (candidate === undefined) return undefined;
  const ms = Date.parse(candidate);
  return Number.isFinite(ms) ? ms : undefined;
}

/** A number, a date-and-time text as milliseconds, or a text holding a finite number. */
export function num(value: unknown): number | undefined {
  if (typeof value === "number") return value;
  if (typeof value !== "string") return undefined;
  const text = value.trim();
  if (text === "") return undefined;
  const ms = dateTime(text);
  if (ms !== undefined) return ms;
  const parsed = Number(text);
  return Number.isFinite(parsed) ? parsed : undefined;
}

/** The value when it is a text. */
export function str(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** A list item by item, or an object entry by entry with its key. */
export function arr<T>(value: unknown, map: (item: unknown, key?: string) => T): T[] {
  if (Array.isArray(value)) return value.map((item) => map(item));
  if (typeof value === "object" && value !== null) {
    return Object.entries(value).map(([key, item]) => map(item, key));
  }
  return [];
}

/** The request's body read as JSON; a body that is not JSON fails. */
export async function json<T = unknown>(path: string, options?: Options): Promise<T> {
  const response = await api(path, options);
  return (await response.json()) as T;
}

/** Sends a request whose answer is not read. */
export async function send(path: string, options?: Options): Promise<void> {
  const response = await api(path, options);
  response.body?.cancel().catch(() => {});
}

/** Tries the candidates one after another; the first success wins, else the last error. */
export async function first<T>(calls: readonly (() => Promise<T>)[]): Promise<T> {
  let last: unknown = new Error("No candidate request");
  for (const call of calls) {
    try {
      return await call();
    } catch (error) {
      last = error;
    }
  }
  throw last;
}

/** A query string ("?a=1&b=2") of the present values, percent-encoded, in the given order. */
export function query(params: Record<string, string | number | undefined>): string {
  const parts = Object.entries(params)
    .filter(([, value]) => value !== undefined)
    .map(([key, value]) => `${key}=${encodeURIComponent(String(value))}`);
  return parts.length ? `?${parts.join("&")}` : "";
}

/** A list that the sidecar passes on as it gives it; anything else reads as empty. */
export function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}
