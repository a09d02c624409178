import type { Session } from "../gateway";
import {
  inside,
  miscSessions,
  norm,
  pick,
  projectSessions,
  rel,
  searchSessions,
  sort,
  title,
} from "./grouping";

const session = (fields: Partial<Session>): Session => ({ id: "s", created_at: 0, ...fields });
const projects = [
  { path: "C:\\work", name: "work" },
  { path: "C:/work/app/", name: "app" },
];

it.each([
  [undefined, ""],
  ["  /", "/"],
  ["C:\\work\\app\\\\", "C:/work/app"],
  ["/a/b/ ", "/a/b"],
])("norm(%j) is %j", (path, expected) => {
  expect(norm(path)).toBe(expected);
});

describe("pick", () => {
  const nested = [
    { path: "/home/dev/work", name: "work" },
    { path: "/home/dev/work/site/", name: "site" },
    { path: "C:\\Users\\dev\\app", name: "app" },
  ];
  it.each([
    ["below the subfolder, written with backslashes", "\\home\\dev\\work\\site\\src", "site"],
    ["the subfolder itself, with a trailing slash", "/home/dev/work/site/", "site"],
    ["the folder itself, with trailing backslashes", "\\home\\dev\\work\\\\", "work"],
    ["a sibling whose name begins like the subfolder", "/home/dev/work/site-old", "work"],
    ["a sibling of the folder", "/home/dev/workshop", undefined],
    ["a Windows path with forward slashes", "C:/Users/dev/app/lib", "app"],
    ["a session without a folder", "", undefined],
  ])("puts %s (%j) in %j", (_, directory, expected) => {
    expect(pick(session({ directory }), nested)?.name).toBe(expected);
  });

  it("gives the deepest project holding the session's folder", () => {
    expect(pick(session({ directory: "C:\\work\\app\\src\\lib" }), projects)?.name).toBe("app");
    expect(pick(session({ directory: "C:/work/docs" }), projects)?.name).toBe("work");
    expect(pick(session({ directory: "C:/workshop" }), projects)).toBeUndefined();
    expect(pick(session({}), projects)).toBeUndefined();
  });

  it("goes by the project worktree before the directory", () => {
    expect(
      pick(session({ directory: "/elsewhere", project: { id: "p", worktree: "C:/work/app" } }), projects)
        ?.name,
    ).toBe("app");
  });

  it("counts every absolute folder inside a project at the root", () => {
    expect(inside("/home/ana", "/")).toBe(true);
    expect(inside("", "/")).toBe(false);
  });
});

it("groups and sorts by the newest stamp, keeping ties in order", () => {
  const sessions = [
    session({ id: "old", directory: "C:/work/app", created_at: 1 }),
    session({ id: "tie1", directory: "C:/work/app", time: { updated: 5 } }),
    session({ id: "tie2", directory: "C:/work/app/x", updated_at: 5 }),
    session({ id: "loose", directory: "/tmp" }),
    session({ id: "root", directory: "C:/work" }),
  ];
  expect(projectSessions("C:/work/app/", sessions, projects).map((s) => s.id)).toEqual([
    "tie1",
    "tie2",
    "old",
  ]);
  expect(projectSessions("C:\\work", sessions, projects).map((s) => s.id)).toEqual(["root"]);
  expect(miscSessions(sessions, projects).map((s) => s.id)).toEqual(["loose"]);
  expect(
    sort([session({ id: "a", time: { created: 2 } }), session({ id: "b", created_at: 3 })]).map((s) => s.id),
  ).toEqual(["b", "a"]);
});

it.each([
  [{ title: "  Fix login  " }, "Fix login"],
  [{ title: " ", project: { id: "p", name: "Shop", worktree: "/w" } }, "Shop"],
  [{ directory: "C:\\work\\api\\" }, "api"],
  [{}, "Unbenannt"],
])("title of %j is %j", (fields, expected) => {
  expect(title(session(fields))).toBe(expected);
});

it("searches titles, folders and worktrees", () => {
  const sessions = [
    session({ id: "a", title: "Login Bug" }),
    session({ id: "b", directory: "C:\\Work\\Shop" }),
    session({ id: "c", project: { id: "p", worktree: "/srv/shop-api" } }),
  ];
  expect(searchSessions(sessions, "  ").map((s) => s.id)).toEqual(["a", "b", "c"]);
  expect(searchSessions(sessions, " SHOP").map((s) => s.id)).toEqual(["b", "c"]);
  expect(searchSessions(sessions, "work/shop").map((s) => s.id)).toEqual(["b"]);
  expect(searchSessions(sessions, "bug").map((s) => s.id)).toEqual(["a"]);
});

it.each([
  [-30_000, "Gerade eben"],
  [45_000, "Gerade eben"],
  [-3 * 60_000, "vor 3 Minuten"],
  [-100 * 60_000, "vor 2 Stunden"],
  [-24 * 3_600_000, "gestern"],
  [2 * 24 * 3_600_000, "übermorgen"],
  [-45 * 24 * 3_600_000, "letzten Monat"],
  [-400 * 24 * 3_600_000, "letztes Jahr"],
])("rel of %d ms from now is %j", (offset, expected) => {
  const now = 1_700_000_000_000;
  expect(rel(now + offset, now)).toBe(expected);
});
