// Endless motion at rest: the brand mark breathes while someone is there, pauses after 30 s
// without input or when the window loses the focus, and does not move at all when reduced
// motion is asked for; a reply streaming in keeps it moving, and it pauses 30 s after the reply.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import type { FakeProvider } from "./support/fakeProvider.js";
import { newSession, rows, sendPrompt } from "./support/thread.js";
import { openThreadPage } from "./support/threadPage.js";

let provider: FakeProvider;
let page: Page;
let close: () => Promise<void>;

before(async () => {
  ({ provider, page, close } = await openThreadPage({
    beforeLoad: ({ context }) => context.clock.install(),
  }));
});

after(() => close());

// The breathing dot of the sidebar's brand mark.
const dot = () => page.locator('[data-brand-mark][data-motion="animated"] > :nth-child(2)').first();
const playState = () => dot().evaluate((element) => getComputedStyle(element).animationPlayState);
const atRest = () => page.evaluate(() => document.documentElement.hasAttribute("data-at-rest"));

test("the brand mark pauses after 30 s without input and moves again at the next input", async () => {
  await page.mouse.move(10, 10);
  assert.equal(await playState(), "running");
  await page.clock.fastForward(29_000);
  assert.equal(await playState(), "running");
  await page.mouse.move(20, 20);
  await page.clock.fastForward(29_000);
  assert.equal(await playState(), "running", "input restarts the quiet time");
  await page.clock.fastForward(2_000);
  assert.equal(await atRest(), true);
  assert.equal(await playState(), "paused");
  await page.keyboard.press("Shift");
  assert.equal(await atRest(), false);
  assert.equal(await playState(), "running");
});

test("losing the window's focus pauses the motion, and the focus coming back resumes it", async () => {
  await page.mouse.move(30, 30);
  // The browser's answer to hasFocus() as a window manager would give it.
  await page.evaluate(() => {
    document.hasFocus = () => false;
    window.dispatchEvent(new Event("blur"));
  });
  assert.equal(await playState(), "paused");
  await page.evaluate(() => {
    document.hasFocus = () => true;
    window.dispatchEvent(new Event("focus"));
  });
  assert.equal(await playState(), "running");
});

test("with reduced motion asked for, nothing moves even while someone is there", async () => {
  await page.mouse.move(40, 40);
  await page.emulateMedia({ reducedMotion: "reduce" });
  assert.equal(await dot().evaluate((element) => getComputedStyle(element).animationName), "none");
  await page.emulateMedia({ reducedMotion: "no-preference" });
  assert.equal(
    await dot().evaluate((element) => getComputedStyle(element).animationName),
    "velmora-ring-breathe",
  );
});

test("the motion goes on while a reply streams and pauses 30 s after it has ended", async () => {
  await page.mouse.move(50, 50);
  await newSession(page);
  provider.script({ pieces: ["Thinking", " it over. Done."], holdAfter: 1 });
  await sendPrompt(page, "Say something.");
  await provider.whenHeld();
  await page.clock.fastForward(45_000);
  assert.equal(await atRest(), false, "someone waits for the reply");
  provider.release();
  await rows(page, "assistant").waitFor();
  // The send has ended once the composer offers no Stop: the 30 s count starts there.
  await page.getByTitle("Stop").waitFor({ state: "detached" });
  await page.clock.fastForward(29_000);
  assert.equal(await atRest(), false);
  await page.clock.fastForward(2_000);
  assert.equal(await atRest(), true);
});
