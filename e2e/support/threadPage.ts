/// <reference types="node" />
// The setup most page tests share: the scripted provider, the real sidecar pointed at it, and
// the main window's page on that sidecar once its layout shows.
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./browser.js";
import { FakeProvider } from "./fakeProvider.js";
import { Sidecar } from "./sidecar.js";
import { useFakeProvider } from "./thread.js";

export interface ThreadPage {
  sidecar: Sidecar;
  provider: FakeProvider;
  browser: Browser;
  page: Page;
  /** Asserts that the pages had no uncaught errors, then ends the browser, sidecar and provider. */
  close(): Promise<void>;
}

export interface ThreadPageOptions {
  /** Runs on the open browser before the page loads (an init script, a fake clock). */
  beforeLoad?: (browser: Browser) => Promise<unknown>;
}

export async function openThreadPage({ beforeLoad }: ThreadPageOptions = {}): Promise<ThreadPage> {
  const provider = await FakeProvider.start();
  const sidecar = await Sidecar.start();
  // eslint-disable-next-line react-hooks/rules-of-hooks -- a page-test helper, not a React hook
  await useFakeProvider(sidecar, provider);
  const browser = await openBrowser();
  const release = async () => {
    await browser.dispose();
    await sidecar.dispose();
    await provider.close();
  };
  try {
    if (beforeLoad) await beforeLoad(browser);
    const page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
    await page.locator("#main-layout").waitFor();
    return {
      sidecar,
      provider,
      browser,
      page,
      async close() {
        assert.deepEqual(browser.pageErrors, []);
        await release();
      },
    };
  } catch (error) {
    // Nothing stays running when the page fails to load.
    await release();
    throw error;
  }
}
