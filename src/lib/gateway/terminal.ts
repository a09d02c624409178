// The terminal family: the sidecar's pseudo-terminals, reached over a WebSocket, and its one-shot
// command runner that the terminal's line editor falls back on.
import { credentials, resolveConfig } from "../sidecar";
import { json, obj, send, str } from "./read";

export interface TerminalSize {
  cols: number;
  rows: number;
}

/** What one command printed; the exit code only when the sidecar gives a number. */
export interface ExecResult {
  stdout: string;
  stderr: string;
  exitCode?: number;
}

const ptyPath = (id: string) => `/pty/${encodeURIComponent(id)}`;

export const terminal = {
  /** Makes a pseudo-terminal and gives its id; a missing `cwd` starts it in the home folder. */
  create: async (title: string, cwd?: string): Promise<string> => {
    const body: { title: string; cwd?: string } = { title };
    if (cwd !== undefined) body.cwd = cwd;
    const id = str(obj(await json("/pty", { method: "POST", body: JSON.stringify(body) })).id);
    if (!id) throw new Error("No terminal id");
    return id;
  },

  resize: (id: string, { cols, rows }: TerminalSize) =>
    send(ptyPath(id), { method: "PUT", body: JSON.stringify({ size: { cols, rows } }) }),

  remove: (id: string) => send(ptyPath(id), { method: "DELETE" }),

  /** The WebSocket address of a pseudo-terminal; the credentials travel in its query. */
  connectURL: async (id: string): Promise<string> => {
    const config = await resolveConfig();
    return (
      `${config.serverURL.replace(/^http/, "ws")}${ptyPath(id)}/connect` +
      `?auth_token=${encodeURIComponent(credentials(config))}`
    );
  },

  exec: async (cmd: string, args: string[], cwd: string): Promise<ExecResult> => {
    const answer = obj(
      await json("/shell/exec", { method: "POST", body: JSON.stringify({ cmd, args, cwd }) }),
    );
    const code = answer.exit_code ?? answer.code;
    return {
      stdout: str(answer.stdout) ?? "",
      stderr: str(answer.stderr) ?? "",
      exitCode: typeof code === "number" ? code : undefined,
    };
  },
};
