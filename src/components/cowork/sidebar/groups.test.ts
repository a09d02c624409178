import type { Session } from "../../../lib/gateway";
import { NONE } from "../../../lib/store";
import { buildGroups } from "./groups";

const session = (id: string, fields: Partial<Session> = {}): Session => ({ id, created_at: 0, ...fields });
const projects = [
  { path: "/w/shop", name: "shop" },
  { path: "/w/blog", name: "Journal" },
];
const sessions = [
  session("cart", { title: "Cart bug", directory: "/w/shop" }),
  session("theme", { title: "Theme", directory: "/w/blog/themes" }),
  session("loose", { title: "Scratch", directory: "/tmp/x" }),
];

const shape = (query: string, active: string | null = null) =>
  buildGroups(projects, sessions, query, active).map((group) => [
    group.key,
    group.sessions.map((item) => item.id),
  ]);

it.each([
  [
    "",
    null,
    [
      ["/w/shop", ["cart"]],
      ["/w/blog", ["theme"]],
      [NONE, ["loose"]],
    ],
  ],
  [
    "  ",
    null,
    [
      ["/w/shop", ["cart"]],
      ["/w/blog", ["theme"]],
      [NONE, ["loose"]],
    ],
  ],
  // A project whose name matches stays, with whatever of its sessions match.
  ["SHOP", null, [["/w/shop", ["cart"]]]],
  ["journ", null, [["/w/blog", []]]],
  ["cart", null, [["/w/shop", ["cart"]]]],
  ["nothing", null, []],
  // The group without a project also shows for an active session that has no project, or that
  // is not in the list at all.
  [
    "cart",
    "loose",
    [
      ["/w/shop", ["cart"]],
      [NONE, []],
    ],
  ],
  [
    "cart",
    "made-elsewhere",
    [
      ["/w/shop", ["cart"]],
      [NONE, []],
    ],
  ],
  ["cart", "theme", [["/w/shop", ["cart"]]]],
] as const)("with the search %j and the active session %j", (query, active, expected) => {
  expect(shape(query, active)).toEqual(expected);
});

it("names the groups and lets only projects be removed", () => {
  const groups = buildGroups(projects, sessions, "", null);
  expect(groups.map((group) => [group.name, group.path, group.removable])).toEqual([
    ["shop", "/w/shop", true],
    ["Journal", "/w/blog", true],
    ["Ohne Projekt", null, false],
  ]);
  expect(buildGroups([], [], "", null)).toEqual([]);
});
