import { cn, formatBytes, relativeTime } from "./utils";

it.each([
  [0, "0 B"],
  [1023, "1023 B"],
  [1536, "1.5 KB"],
  [1024 * 1024, "1.0 MB"],
  [3 * 1024 ** 3, "3072.0 MB"],
])("formatBytes(%d) is %j", (bytes, text) => {
  expect(formatBytes(bytes)).toBe(text);
});

it.each([
  [-5_000, "just now"],
  [59_000, "just now"],
  [61_000, "1m ago"],
  [90 * 60_000, "1h ago"],
  [23.9 * 3_600_000, "23h ago"],
])("relativeTime of %d ms ago is %j", (ago, text) => {
  const now = 1_700_000_000_000;
  expect(relativeTime(now - ago, now)).toBe(text);
});

it("gives a date after a day", () => {
  const now = 1_700_000_000_000;
  expect(relativeTime(now - 2 * 86_400_000, now)).toBe(new Date(now - 2 * 86_400_000).toLocaleDateString());
});

it("joins classes and lets a later one win", () => {
  expect(cn("p-2 text-sm", false, undefined, "", "p-4")).toBe("text-sm p-4");
});
