import { arr, first, num } from "./read";

it.each<[unknown, number | undefined]>([
  [42, 42],
  ["42", 42],
  [" 7.5 ", 7.5],
  ["2024", 2024],
  ["2025-01-31T09:05:00.000Z", Date.UTC(2025, 0, 31, 9, 5)],
  ["2025-01-31T10:05:00+01:00", Date.UTC(2025, 0, 31, 9, 5)],
  ["2025-01-31", Date.UTC(2025, 0, 31)],
  ["Fri, 31 Jan 2025 09:05:00 GMT", Date.UTC(2025, 0, 31, 9, 5)],
  ["", undefined],
  ["soon", undefined],
  ["1 2", undefined],
  ["Infinity", undefined],
  [null, undefined],
  [true, undefined],
])("num(%j) gives %s", (value, expected) => {
  expect(num(value)).toBe(expected);
});

it("arr reads lists in order and keyed objects with their keys", () => {
  const pair = (item: unknown, key?: string) => [item, key];
  expect(arr([1, 2], pair)).toEqual([
    [1, undefined],
    [2, undefined],
  ]);
  expect(arr({ a: 1, b: 2 }, pair)).toEqual([
    [1, "a"],
    [2, "b"],
  ]);
  expect(arr("x", pair)).toEqual([]);
  expect(arr(null, pair)).toEqual([]);
});

it("first runs candidates one at a time and fails with the last error", async () => {
  const order: string[] = [];
  const failing = (name: string) => async () => {
    order.push(name);
    throw new Error(name);
  };
  await expect(first([failing("a"), failing("b")])).rejects.toThrow("b");
  expect(await first([failing("c"), async () => "d", failing("e")])).toBe("d");
  expect(order).toEqual(["a", "b", "c"]);
});
