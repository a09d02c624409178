// The layout in a small window (800 by 600, the shell's default size) with the largest font size
// the settings offer: session titles stay readable and nothing overlaps in the theme cards.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { openBrowser, openPage, serverConfig, type Browser } from "./support/browser.js";
import { openSettingsSection, settingsDialog } from "./support/settings.js";
import { Sidecar } from "./support/sidecar.js";
import { sidecarFetch } from "./support/thread.js";

let sidecar: Sidecar;
let browser: Browser;
let page: Page;

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const overlap = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

before(async () => {
  sidecar = await Sidecar.start();
  const made = await sidecarFetch(sidecar, "/session", {
    method: "POST",
    body: JSON.stringify({ title: "Release planning for spring" }),
  });
  assert.equal(made.status, 200);
  browser = await openBrowser();
  await browser.context.addInitScript(() => localStorage.setItem("velmora.fontSize", "20"));
  page = await openPage(browser, { label: "main", server: serverConfig(sidecar) });
  await page.setViewportSize({ width: 800, height: 600 });
  await page.locator("#main-layout").waitFor();
});

after(async () => {
  assert.deepEqual(browser.pageErrors, []);
  await browser.dispose();
  await sidecar.dispose();
});

test("a session's title stays readable in the sidebar", async () => {
  const row = page.getByRole("listitem", { name: "Release planning for spring", exact: true });
  const title = row.getByText("Release planning for spring", { exact: true });
  const width = await title.evaluate((element) => element.getBoundingClientRect().width);
  // At 20 px at least a word of the title shows.
  assert.ok(width >= 60, `the title is ${width} px wide`);
});

test("the theme cards' labels overlap neither the cards nor the setting's label", async () => {
  await openSettingsSection(page, "General");
  const cards = settingsDialog(page).locator("button[aria-pressed]");
  await cards.first().waitFor();
  const boxes = await cards.evaluateAll((elements) =>
    elements.map((card) => {
      const row = card.closest(".border-b") ?? card.parentElement!.parentElement!.parentElement!;
      // Where the label's and description's text is drawn, overflow included.
      const drawn = (element: Element) => {
        const rects: DOMRect[] = [];
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        while (walker.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(walker.currentNode);
          rects.push(...Array.from(range.getClientRects()));
        }
        return rects.map((rect) => rect.toJSON());
      };
      const label = drawn(row.firstElementChild!);
      const outer = card.getBoundingClientRect().toJSON();
      const texts = drawn(card);
      return { label, outer, texts };
    }),
  );
  for (const [index, { label, outer, texts }] of boxes.entries()) {
    for (const line of label) assert.ok(!overlap(line, outer), `card ${index} lies over the setting's label`);
    for (const text of texts) {
      assert.ok(
        text.x >= outer.x - 0.5 && text.x + text.width <= outer.x + outer.width + 0.5,
        `a text of card ${index} leaves its card`,
      );
    }
    for (const other of boxes.slice(index + 1)) assert.ok(!overlap(outer, other.outer), "cards overlap");
  }
});
