// @vitest-environment node
// The bindings must be the rendering of the shell's command registry: the same commands in
// the same order, the same argument keys, and types equal to the registry's JSON forms.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import ts from "typescript";
import { commands } from "./bindings";

interface Registry {
  commands: { name: string; task: boolean; arguments: { name: string; type: string }[]; result: string }[];
  types: { name: string; typescript: string }[];
}

const root = path.resolve(__dirname, "..");
const program = path.join(root, "build/fixtures/print_command_registry");

function registry(): Registry {
  if (!existsSync(program)) throw new Error(`${program} is missing: build the native code first`);
  return JSON.parse(execFileSync(program, { encoding: "utf8" })) as Registry;
}

// "app_name" → "appName", "_backend" → "backend": the keys the page sends.
const argumentKey = (declared: string) =>
  declared.replace(/^_/, "").replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
const bindingName = (command: string) => argumentKey(command);

test("lists the registry's commands in its order", () => {
  expect(Object.keys(commands)).toEqual(registry().commands.map((c) => bindingName(c.name)));
});

test("types and signatures equal the registry's", () => {
  const { commands: specs, types } = registry();
  const checks: string[] = [];
  for (const type of types) checks.push(`check<Equal<B.${type.name}, R.${type.name}>>(true);`);
  for (const spec of specs) {
    const binding = `typeof B.commands.${bindingName(spec.name)}`;
    const parameters = spec.arguments.map(
      (a) =>
        `${argumentKey(a.name)}: ${a.type.replace(/\b([A-Z]\w*)/g, "R.$1").replace("R.Channel", "Channel")}`,
    );
    const result = spec.result.replace(/\b([A-Z]\w*)/g, "R.$1");
    checks.push(
      `check<Equal<Parameters<${binding}>, Parameters<(${parameters.join(", ")}) => void>>>(true);`,
    );
    checks.push(`check<Equal<ReturnType<${binding}>, Promise<${result}>>>(true);`);
  }
  const source = [
    `import type * as B from "./bindings";`,
    `import type { Channel } from "./lib/native/core";`,
    `type Equal<X, Y> = (<T>() => T extends X ? 1 : 2) extends <T>() => T extends Y ? 1 : 2 ? true : false;`,
    `declare function check<T extends true>(value: T): void;`,
    `declare namespace R {`,
    ...types.map((t) => `  ${t.typescript}`),
    `}`,
    ...checks,
  ].join("\n");

  const file = path.join(root, "src/__registry_check__.ts");
  const options: ts.CompilerOptions = {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ["lib.es2023.d.ts", "lib.dom.d.ts"],
    skipLibCheck: true,
    types: [],
  };
  const host = ts.createCompilerHost(options);
  const readFile = host.readFile.bind(host);
  const getSourceFile = host.getSourceFile.bind(host);
  host.readFile = (name) => (name === file ? source : readFile(name));
  host.fileExists = (name) => name === file || ts.sys.fileExists(name);
  host.getSourceFile = (name, version, onError) =>
    name === file ? ts.createSourceFile(name, source, version) : getSourceFile(name, version, onError);
  const diagnostics = ts.getPreEmitDiagnostics(ts.createProgram([file], options, host));
  const messages = diagnostics.map((d) => {
    const text = ts.flattenDiagnosticMessageText(d.messageText, "\n");
    const line = d.file && d.start !== undefined ? d.file.getLineAndCharacterOfPosition(d.start).line : -1;
    return `${text}\n  at: ${line >= 0 ? source.split("\n")[line] : "?"}`;
  });
  expect(messages).toEqual([]);
}, 60_000);
