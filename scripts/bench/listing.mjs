// Listing a large folder: GET /fs/list of the real sidecar on a folder of 20,000 files (and of
// 2,000) beside `ls -la --full-time` of the same folder, both timed in the same run and each
// read to its end (the answer's body, the program's output through a pipe).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { environment, startSidecar } from "./common.mjs";

const rounds = Number(process.env.BENCH_ROUNDS ?? 15);
const GOAL = 1.2;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function timed(work) {
  const times = [];
  await work(); // warms the caches of the file system and the program
  for (let i = 0; i < rounds; i++) {
    const started = process.hrtime.bigint();
    await work();
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  return median(times);
}

const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
const env = environment(home);
const sidecar = await startSidecar(env);
const { serverURL, username, password } = sidecar.config;
const auth = `Basic ${Buffer.from(`${username}:${password}`).toString("base64")}`;
try {
  console.log(`listing a folder (median of ${rounds} rounds): GET /fs/list beside ls -la --full-time`);
  for (const count of [2_000, 20_000]) {
    const folder = join(home, `files-${count}`);
    mkdirSync(folder);
    for (let i = 0; i < count; i++) {
      writeFileSync(
        join(folder, `source-${String((i * 7919) % count).padStart(6, "0")}.ts`),
        "x".repeat(i % 97),
      );
    }
    const url = `${serverURL}/fs/list?path=${encodeURIComponent(folder)}`;
    const sidecarMs = await timed(async () => {
      const response = await fetch(url, { headers: { Authorization: auth, "x-velmora-directory": folder } });
      const entries = await response.text();
      if (!response.ok || entries.length < count * 40)
        throw new Error(`GET /fs/list answered ${response.status}`);
    });
    const lsMs = await timed(() => {
      execFileSync("ls", ["-la", "--full-time", folder], {
        maxBuffer: 1 << 28,
        stdio: ["ignore", "pipe", "ignore"],
      });
    });
    const ratio = sidecarMs / lsMs;
    const verdict =
      count === 20_000
        ? ` (goal at 20,000: at most ${GOAL}, ${ratio <= GOAL ? "within goal" : "OVER GOAL"})`
        : "";
    console.log(
      `  ${String(count).padStart(6)} files: GET /fs/list ${sidecarMs.toFixed(1).padStart(7)} ms, ` +
        `ls -la --full-time ${lsMs.toFixed(1).padStart(7)} ms, ratio ${ratio.toFixed(2)}${verdict}`,
    );
  }
} finally {
  sidecar.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
