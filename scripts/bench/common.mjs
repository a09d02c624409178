// Helpers of the desktop benches: free ports, waiting on a condition, the processes of a run
// and their proportional set size (PSS), and the real sidecar started as the shell starts it.
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "../..");
export const build = resolve(root, process.env.BUILD ?? "build");
export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export function freePort() {
  return new Promise((done) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

export async function until(check, limitMs = 60000) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value !== null && value !== undefined && value !== false) return value;
    } catch {
      // not yet
    }
    await sleep(25);
  }
  throw new Error("timed out");
}

export function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

/**
 * The processes of one run: those started with its HOME, and every descendant of `roots`
 * (Chromium's helpers do not keep the environment). The driver is not ours.
 */
export function processesWith(marker, roots = []) {
  const found = [];
  const descends = (pid) => {
    for (let at = pid, depth = 0; at > 1 && depth < 64; at = parentOf(at), depth++) {
      if (roots.includes(at)) return true;
    }
    return false;
  };
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const environ = readFileSync(`/proc/${name}/environ`, "latin1");
      if (!environ.split("\0").includes(marker) && !descends(Number(name))) continue;
      const exe = readlinkSync(`/proc/${name}/exe`);
      if (exe.endsWith("/WebKitWebDriver")) continue;
      const rollup = readFileSync(`/proc/${name}/smaps_rollup`, "latin1");
      const field = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0);
      // Private pages are the process's own, whatever else runs on the machine; of them, clean
      // pages of a library become private when no other process maps it, dirty ones do not.
      found.push({
        pid: Number(name),
        exe,
        pss: field("Pss"),
        uss: field("Private_Clean") + field("Private_Dirty"),
        dirty: field("Private_Dirty"),
      });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/**
 * PSS of one process by kind of memory, in KiB: mapped files (code, data and fonts, shared
 * with whatever else maps them), anonymous memory (heaps, stacks: the process's own) and
 * shared memory (painted surfaces handed between processes). Empty when the process is gone.
 */
export function memoryKinds(pid) {
  const kinds = { files: 0, anonymous: 0, shared: 0 };
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "latin1");
  } catch {
    return kinds;
  }
  let kind = "anonymous";
  for (const line of text.split("\n")) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(line);
    if (mapping) {
      const [, inode, path] = mapping;
      if (path.startsWith("/memfd:") || path.startsWith("/dev/shm/") || path.startsWith("/SYSV"))
        kind = "shared";
      else kind = inode !== "0" && path.startsWith("/") ? "files" : "anonymous";
      continue;
    }
    const pss = /^Pss:\s+(\d+)/.exec(line);
    if (pss) kinds[kind] += Number(pss[1]);
  }
  return kinds;
}

export function endProcesses(marker, roots = []) {
  for (const p of processesWith(marker, roots)) {
    try {
      process.kill(p.pid, "SIGTERM");
    } catch {
      // ended already
    }
  }
  return until(() => processesWith(marker, roots).length === 0, 15000).catch(() => {
    for (const p of processesWith(marker, roots)) process.kill(p.pid, "SIGKILL");
  });
}

export function environment(home) {
  return {
    ...process.env,
    HOME: join(home, "home"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    VELMORA_TEST_AUTOMATION: "1",
    NO_COLOR: "1",
  };
}

/** The real sidecar, started as the shell would start it. */
export async function startSidecar(env) {
  const port = await freePort();
  const password = randomUUID();
  const child = spawn(
    join(build, "bin/velmora-cli"),
    ["--print-logs", "--log-level", "WARN", "serve", "--hostname", "127.0.0.1", "--port", String(port)],
    {
      env: { ...env, VELMORA_SERVER_USERNAME: "velmora", VELMORA_SERVER_PASSWORD: password },
      stdio: "ignore",
    },
  );
  const auth = `Basic ${Buffer.from(`velmora:${password}`).toString("base64")}`;
  const url = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(`${url}/global/health`, { headers: { Authorization: auth } })).ok);
  return { child, config: { serverURL: url, username: "velmora", password, platform: "desktop-command" } };
}

/** Points the sidecar's OpenAI-compatible provider at the fake one of the bench. */
export async function useFakeProvider({ serverURL, username, password }, provider) {
  const patched = await fetch(`${serverURL}/config`, {
    method: "PATCH",
    headers: {
      Authorization: `Basic ${Buffer.from(`${username}:${password}`).toString("base64")}`,
      "Content-Type": "application/json",
    },
    body: JSON.stringify({
      provider: { openai: { options: { baseURL: provider.baseURL, apiKey: "fake" } } },
    }),
  });
  if (!patched.ok) throw new Error(`PATCH /config answered ${patched.status}`);
}

/** WebKitGTK's WebDriver with the run's environment, and calls of its protocol. */
export async function startWebDriver(env) {
  const port = await freePort();
  const driver = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const call = async (method, path, body) => {
    const response = await fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return (await response.json()).value;
  };
  try {
    await until(() => call("GET", "/status"));
  } catch (error) {
    driver.kill("SIGTERM");
    throw error;
  }
  return {
    call,
    run: (id, script, args = []) => call("POST", `/session/${id}/execute/sync`, { script, args }),
    /** The handle of the window that shows the interface. */
    pageWindow: (id) =>
      until(async () => {
        for (const handle of await call("GET", `/session/${id}/window/handles`)) {
          await call("POST", `/session/${id}/window`, { handle });
          if ((await call("GET", `/session/${id}/url`)) === "velmora-app://localhost/") return handle;
        }
        return false;
      }),
    /** Closes the driver's own blank window, whose web process no user has, and selects `ours`. */
    async keepOnly(id, ours) {
      for (const handle of await call("GET", `/session/${id}/window/handles`)) {
        if (handle === ours) continue;
        await call("POST", `/session/${id}/window`, { handle });
        await call("DELETE", `/session/${id}/window`);
      }
      await call("POST", `/session/${id}/window`, { handle: ours });
    },
    async dispose() {
      driver.kill("SIGTERM");
      await new Promise((done) => (driver.exitCode === null ? driver.once("exit", done) : done()));
    },
  };
}

/** CPU time (user and system) each process has used so far, in clock ticks, by pid. */
export function cpuTicks(processes) {
  const ticks = new Map();
  for (const { pid, exe } of processes) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks.set(pid, { exe, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}

/**
 * Share of one core that the processes found by `find` used over `windowMs`, in all and by
 * program: CPU seconds, which a loaded machine moves less than wall time. A process started
 * meanwhile counts whole.
 */
export async function coreShare(find, windowMs) {
  const before = cpuTicks(find());
  await sleep(windowMs);
  const after = cpuTicks(find());
  const seconds = windowMs / 1000;
  let total = 0;
  const programs = {};
  for (const [pid, { exe, ticks }] of after) {
    const share = (ticks - (before.get(pid)?.ticks ?? 0)) / 100 / seconds;
    const name = exe.slice(exe.lastIndexOf("/") + 1);
    programs[name] = (programs[name] ?? 0) + share;
    total += share;
  }
  return { total, programs };
}
