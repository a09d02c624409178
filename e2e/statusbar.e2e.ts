// The status bar keeps watching the real sidecar after the gate: it goes offline when the
// sidecar stops and comes back when it starts again on the same port.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openBrowser, openPage, serverConfig } from "./support/browser.js";
import { Sidecar } from "./support/sidecar.js";

test("goes offline when the sidecar stops and back when it starts again", async () => {
  const sidecar = await Sidecar.start();
  const browser = await openBrowser();
  try {
    const auth = Buffer.from(`${sidecar.username}:${sidecar.password}`).toString("base64");
    const health = await fetch(`${sidecar.url}/global/health`, {
      headers: { Authorization: `Basic ${auth}` },
    });
    const { version } = (await health.json()) as { version: string };
    const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
    const bar = page.getByLabel("Status bar");
    await bar.getByText("Connected", { exact: true }).waitFor();
    await bar.getByText(`Sidecar ${version}`).waitFor();
    await bar.getByText("Velmora v4.0.4").waitFor();

    await sidecar.stop();
    await bar.getByText("Sidecar offline").waitFor();
    assert.equal(await bar.getByText(`Sidecar ${version}`).count(), 0);
    // The layout stays; only the bar tells.
    assert.equal(await page.locator("#main-layout").count(), 1);

    await sidecar.start();
    await bar.getByText("Connected", { exact: true }).waitFor();
    await bar.getByText(`Sidecar ${version}`).waitFor();
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.dispose();
    await sidecar.dispose();
  }
});
