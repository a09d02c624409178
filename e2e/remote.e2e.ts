// The remote-access panel against the real sidecar: starting shows the HTTPS address, the
// pairing code and a QR code that encodes exactly the address shown; a second browser pairs
// with that code and gets the interface from the remote listener, where the tab says that
// remote access is managed on the computer; the computer's panel then shows the next code, and
// the phone goes back to pairing once its credentials are no good any more.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { Sidecar, sidecarCall } from "./support/sidecar.js";

const require = createRequire(import.meta.url);
const JSQR = require.resolve("jsqr/dist/jsQR.js");

let sidecar: Sidecar;
let browser: Browser;

before(async () => {
  sidecar = await Sidecar.start();
  browser = await openBrowser();
});

after(async () => {
  await browser.dispose();
  await sidecar.dispose();
});

/** A request of the desktop's own to the sidecar. */
function call(method: string, path: string, body?: unknown) {
  const auth = `Basic ${Buffer.from(`${sidecar.username}:${sidecar.password}`).toString("base64")}`;
  return fetch(`${sidecar.url}${path}`, {
    method,
    headers: { Authorization: auth },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

/** Whether this machine has an address the local mode can listen on; why not otherwise. */
async function localModeUnavailable(): Promise<string | null> {
  const post = (path: string, body: unknown) => call("POST", path, body);
  const started = await post("/rc/start", { mode: "local" });
  if (started.status === 503) return ((await started.json()) as { error: string }).error;
  assert.equal(started.status, 200);
  assert.equal((await post("/rc/stop", {})).status, 200);
  return null;
}

test("starting shows a QR code of the shown address", async (t) => {
  const reason = await localModeUnavailable();
  if (reason) {
    t.skip(`local remote access cannot start on this machine: ${reason}`);
    return;
  }
  const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  try {
    await page.locator("#main-layout").waitFor();
    await page.getByRole("tab", { name: "Remote" }).click();
    await page.getByText("Remote control is not running.").waitFor();
    await page.getByRole("button", { name: "Start (local)" }).click();
    const shown = page.getByTestId("remote-url");
    await shown.waitFor();
    const url = (await shown.textContent()) ?? "";
    assert.match(url, /^https:\/\/.+:\d+\/$/);
    assert.match((await page.getByTestId("remote-pairing-code").textContent()) ?? "", /^\d{6}$/);
    await page.getByText("Remote control started (local)").waitFor();

    await page.addScriptTag({ path: JSQR });
    const decoded = await page.getByTestId("remote-qr").evaluate(async (card) => {
      const svg = card.querySelector("svg")!;
      const image = new Image();
      image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(new XMLSerializer().serializeToString(svg))}`;
      await image.decode();
      // The card's white margin, drawn around the code as the reader needs.
      const size = 400;
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = size;
      const context = canvas.getContext("2d")!;
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, size, size);
      context.imageSmoothingEnabled = false;
      context.drawImage(image, 40, 40, size - 80, size - 80);
      const pixels = context.getImageData(0, 0, size, size);
      const reader = (
        window as unknown as {
          jsQR: (data: Uint8ClampedArray, w: number, h: number) => { data: string } | null;
        }
      ).jsQR;
      return reader(pixels.data, size, size)?.data ?? null;
    });
    assert.equal(decoded, url);

    // A phone opens the address, pairs with the code and gets the interface.
    const code = (await page.getByTestId("remote-pairing-code").textContent()) ?? "";
    const phone = await openBrowser({ acceptCertificates: true });
    try {
      // The phone's user has been through the setup already.
      await phone.context.addInitScript(() => {
        try {
          localStorage.setItem("velmora.desktop.setupCompleted", "true");
        } catch {
          // A document without storage (the blank page before the first visit).
        }
      });
      const remote = await phone.context.newPage();
      await remote.goto(url);
      await remote.waitForURL(/\/rc\/pair$/);
      await remote.getByLabel("Pairing code").fill(code === "000000" ? "111111" : "000000");
      await remote.getByRole("button", { name: "Pair" }).click();
      await remote.getByText("Wrong pairing code").waitFor();
      await remote.getByLabel("Pairing code").fill(code);
      await remote.getByRole("button", { name: "Pair" }).click();
      await remote.locator("#main-layout").waitFor();
      await remote.getByLabel("Status bar").getByText("Connected", { exact: true }).waitFor();

      // On the phone the tab says where remote access is managed, and offers no start.
      await remote.getByRole("tab", { name: "Remote" }).click();
      await remote.getByText("Remote access is managed on the computer.").waitFor();
      assert.equal(await remote.getByRole("button", { name: /^Start/ }).count(), 0);
      assert.equal(await remote.getByText("Inactive").count(), 0);
      assert.deepEqual(phone.pageErrors, []);

      // The code is used up: the open panel goes on to the live one by itself.
      await page.waitForFunction(
        (used) => {
          const shownCode = document.querySelector("[data-testid=remote-pairing-code]")?.textContent;
          return !!shownCode && shownCode !== used;
        },
        code,
        { timeout: 15_000 },
      );
      const live = await sidecarCall<{ pairingCode: string }>(sidecar, "GET", "/rc/status");
      assert.equal(await page.getByTestId("remote-pairing-code").textContent(), live.pairingCode);

      // Disconnected from the desktop, the phone learns it at its next request and pairs again.
      const devices = (await (await call("GET", "/rc/sessions")).json()) as { id: string }[];
      assert.equal(devices.length, 1);
      assert.equal((await call("DELETE", `/rc/sessions/${devices[0].id}`)).status, 200);
      await remote.waitForURL(/\/rc\/pair$/);
      await remote.getByLabel("Pairing code").waitFor();
    } finally {
      await phone.dispose();
    }

    await page.getByRole("button", { name: "Stop Remote Control" }).click();
    await page.getByRole("button", { name: "Start (local)" }).waitFor();
    assert.equal(await shown.count(), 0);
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await page.close();
  }
});
