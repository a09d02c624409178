// The page tests: the built interface from dist/ in Debian's Chromium, against the real
// sidecar. Builds nothing; `make test` builds dist/ and build/bin/velmora-cli first.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { compile } from "./compile.mjs";
import { serveDist } from "./serve.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
// E2E_ONLY=word runs only the page tests whose file name holds that word.
const only = process.env.E2E_ONLY;
const tests = compile().filter((file) => !only || file.split("/").pop().includes(only));
const server = await serveDist(join(root, "dist"));
const child = spawn(
  process.execPath,
  ["--test", "--test-reporter=spec", `--test-concurrency=${process.env.E2E_CONCURRENCY ?? 2}`, ...tests],
  { cwd: root, stdio: "inherit", env: { ...process.env, VELMORA_PAGE_URL: server.url } },
);
const code = await new Promise((done) =>
  child.on("exit", (status, signal) => done(signal ? 1 : (status ?? 1))),
);
await server.close();
process.exit(code);
