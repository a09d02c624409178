// Turns the page tests and their helpers from TypeScript into modules that Node runs, in
// e2e/.output/ (types are checked by `tsc -b`, not here).
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const here = dirname(fileURLToPath(import.meta.url));
export const OUTPUT = join(here, ".output");

function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name.startsWith(".") ? [] : sources(path);
    return entry.name.endsWith(".ts") && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

/** Compiles every .ts file below e2e/; gives the compiled page-test files. */
export function compile() {
  rmSync(OUTPUT, { recursive: true, force: true });
  const tests = [];
  for (const source of sources(here)) {
    const { outputText } = ts.transpileModule(readFileSync(source, "utf8"), {
      compilerOptions: {
        module: ts.ModuleKind.ESNext,
        target: ts.ScriptTarget.ES2022,
        sourceMap: false,
        // Keep the imports as written ("./support/x.js").
        verbatimModuleSyntax: false,
      },
      fileName: source,
    });
    const target = join(OUTPUT, relative(here, source)).replace(/\.ts$/, ".js");
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, outputText);
    if (source.endsWith(".e2e.ts")) tests.push(target);
  }
  return tests.sort();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) compile();
