// Remote access to the sidecar from another device.
import { json, list, send } from "./read";

export interface RemoteStatus {
  running: boolean;
  url?: string;
  pairingCode?: string;
  mode?: "local" | "remote";
  /** The interface asking is a paired device's: the service is managed on the computer. */
  pairedDevice?: boolean;
}

export interface RemoteSession {
  id: string;
  connectedAt: number;
  userAgent?: string;
  ip?: string;
}

export const remote = {
  start: (mode: "local" | "remote", port?: number) =>
    send("/rc/start", { method: "POST", body: JSON.stringify({ mode, port }) }),
  stop: () => send("/rc/stop", { method: "POST" }),
  status: () => json<RemoteStatus>("/rc/status"),
  listSessions: async () => list<RemoteSession>(await json("/rc/sessions")),
  disconnectSession: (id: string) => send(`/rc/sessions/${id}`, { method: "DELETE" }),
};
