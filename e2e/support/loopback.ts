/// <reference types="node" />
// Servers of the page tests listen on a free loopback port.
import type { Server } from "node:net";

/** Starts `server` on 127.0.0.1 at a port the system picks; resolves to that port. */
export function listenOnLoopback(server: Server): Promise<number> {
  return new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      if (typeof address === "object" && address) done(address.port);
      else fail(new Error("no port"));
    });
  });
}
