import { BUILTIN_COMMANDS, matchCommands, offeredCommands } from "./index";

it("offers sixteen commands, fifteen without the mode auto", () => {
  expect(BUILTIN_COMMANDS.map((command) => command.command)).toEqual([
    "/plan",
    "/build",
    "/auto",
    "/help",
    "/clear",
    "/new",
    "/model",
    "/mode",
    "/status",
    "/logs",
    "/backup",
    "/security",
    "/services",
    "/network",
    "/lorekeep",
    "/docu",
  ]);
  expect(offeredCommands(["plan", "build", "auto"])).toHaveLength(16);
  expect(offeredCommands(["plan", "build"]).map((command) => command.command)).not.toContain("/auto");
  expect(
    BUILTIN_COMMANDS.every(
      (command) => command.isBuiltin && command.id === `cmd_${command.command.slice(1)}`,
    ),
  ).toBe(true);
});

it.each([
  ["/", 16],
  ["/he", ["/help"]],
  ["/HE", ["/help"]],
  ["/plan mode", []],
  ["/usr/local", []],
  ["backup", ["/backup"]],
  ["mode", ["/plan", "/build", "/auto", "/model", "/mode"]],
])("%j matches in command or description", (filter, expected) => {
  const matched = matchCommands(BUILTIN_COMMANDS, filter).map((command) => command.command);
  if (typeof expected === "number") expect(matched).toHaveLength(expected);
  else expect(matched).toEqual(expected);
});
