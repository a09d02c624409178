// The composer's provider catalogue against the real sidecar: a provider that lists its models
// too late for the sidecar leaves the model choice empty only until the catalogue is asked again.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import type { FakeProvider } from "./support/fakeProvider.js";
import { openThreadPage } from "./support/threadPage.js";

let provider: FakeProvider;
let page: Page;
let close: () => Promise<void>;

before(async () => {
  ({ provider, page, close } = await openThreadPage());
});

after(() => close());

/** How often the sidecar asked the provider for its model list. */
const modelLists = () => provider.requests.filter((seen) => seen.path.endsWith("/models")).length;

test(
  "a provider that lists its models late is asked again, and its models come",
  { timeout: 120_000 },
  async () => {
    // Later than the sidecar waits for a model list.
    provider.modelsLateMs = 2_500;
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent("menu-trigger", { detail: "session.new" })),
    );
    const models = page.locator('select[title="Select model"]');
    await page.getByRole("option", { name: "Choose provider first" }).waitFor({ state: "attached" });
    await page.waitForFunction(() =>
      Array.from(document.querySelectorAll('select[title="Select provider"] option')).every(
        (option) => option.textContent !== "Loading providers…",
      ),
    );
    assert.equal(await models.isDisabled(), true);
    const asked = modelLists();
    assert.ok(asked >= 1, "the sidecar asked the provider for its models");

    provider.modelsLateMs = 0;
    await page.locator('select[title="Select model"]:not([disabled])').waitFor({ timeout: 90_000 });
    assert.deepEqual(await models.locator("option").allTextContents(), [
      "Select model",
      "fake-model",
      "fake-model-large",
    ]);
    assert.ok(modelLists() > asked);
  },
);
