import { readFileEntry } from "./files";

describe("file entries", () => {
  it.each([
    [
      { type: "directory", path: "/w/src/lib" },
      { name: "lib", path: "/w/src/lib", is_dir: true, size: 0, extension: "" },
    ],
    [
      { absolute: "/w/.env", path: ".env", size: 12 },
      { name: ".env", path: "/w/.env", is_dir: false, size: 12, extension: "" },
    ],
    [
      { name: "app.test.ts", path: "/w/app.test.ts", is_dir: false, type: "directory" },
      { name: "app.test.ts", path: "/w/app.test.ts", is_dir: false, size: 0, extension: "ts" },
    ],
    [
      { name: "Makefile", path: "/w/Makefile", extension: "mk" },
      { name: "Makefile", path: "/w/Makefile", is_dir: false, size: 0, extension: "mk" },
    ],
  ])("read %j", (value, expected) => {
    expect(readFileEntry(value)).toEqual(expected);
  });
});
