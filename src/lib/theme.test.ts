/// <reference types="node" />
import { act, renderHook } from "@testing-library/react";
import { readFileSync } from "node:fs";
import {
  applyAppearance,
  clampSize,
  readDensity,
  readSize,
  readTheme,
  saveDensity,
  saveSize,
  saveTheme,
  themes,
  useTheme,
} from "./theme";

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute("data-theme");
  root.removeAttribute("data-mode");
  root.removeAttribute("data-density");
  root.removeAttribute("style");
  root.className = "";
});

it.each([
  [null, "editorial-calm"],
  ["light", "editorial-calm"],
  ["dark", "editorial-calm"],
  ["neon", "editorial-calm"],
  ["sepia", "sepia"],
])("reads the stored theme %j as %s", (stored, theme) => {
  if (stored) localStorage.setItem("velmora.theme", stored);
  expect(readTheme()).toBe(theme);
});

it.each([
  ["11", 12],
  ["25", 20],
  ["15.6", 16],
  ["big", 16],
  ["", 16],
  [null, 16],
])("reads the stored font size %j as %d", (stored, size) => {
  if (stored !== null) localStorage.setItem("velmora.fontSize", stored);
  expect(readSize()).toBe(size);
});

it("reads an unknown density as comfortable", () => {
  localStorage.setItem("velmora.density", "dense");
  expect(readDensity()).toBe("comfortable");
});

it("applies a dark theme with its tone and tells its subscribers", () => {
  const seen: unknown[] = [];
  const listener = (event: Event) => seen.push((event as CustomEvent).detail);
  window.addEventListener("velmora.theme.changed", listener);
  saveTheme("terminal-field");
  window.removeEventListener("velmora.theme.changed", listener);
  expect([
    root.dataset.theme,
    root.dataset.mode,
    root.classList.contains("dark"),
    root.style.colorScheme,
  ]).toEqual(["terminal-field", "dark", true, "dark"]);
  expect(seen).toEqual(["terminal-field"]);
  saveTheme("sepia");
  expect(root.classList.contains("dark")).toBe(false);
  expect(localStorage.getItem("velmora.theme")).toBe("sepia");
});

it("stores and applies the clamped font size and the density", () => {
  saveSize(30);
  expect(localStorage.getItem("velmora.fontSize")).toBe("20");
  expect(root.style.getPropertyValue("--velmora-font-size")).toBe("20px");
  expect(root.style.fontSize).toBe("20px");
  saveDensity("compact");
  expect(root.dataset.density).toBe("compact");
  expect(clampSize(12.4)).toBe(12);
});

it("applies the stored appearance at start", () => {
  localStorage.setItem("velmora.theme", "atelier-noir");
  localStorage.setItem("velmora.fontSize", "14");
  applyAppearance();
  expect([root.dataset.theme, root.style.fontSize, root.dataset.density]).toEqual([
    "atelier-noir",
    "14px",
    "comfortable",
  ]);
});

it("redraws theme users after every application of a theme", () => {
  const { result } = renderHook(() => useTheme());
  expect(result.current).toBe("editorial-calm");
  act(() => saveTheme("atelier-noir"));
  expect(result.current).toBe("atelier-noir");
});

describe("the stylesheet", () => {
  const css = readFileSync(`${process.cwd()}/src/lib/theme.css`, "utf8");
  const block = (selector: string) => css.slice(css.indexOf(`${selector} {`)).split("}")[0];

  it("defines every theme and switches the terminal theme to the mono font", () => {
    for (const { id } of themes) expect(css).toContain(`:root[data-theme="${id}"] {`);
    expect(block(':root[data-theme="terminal-field"]')).toContain("--font-ui: var(--font-mono);");
    expect(block(':root[data-theme="sepia"]')).toContain("--font-ui: var(--font-sans);");
  });

  it("gives every theme the same set of properties as the default", () => {
    const names = (text: string) =>
      [...text.matchAll(/(--[\w-]+):/g)].map((m) => m[1]).filter((n) => n !== "--font-display");
    const defaults = names(block(":root")).filter(
      (n) => !["--font-sans", "--font-mono", "--velmora-font-size"].includes(n),
    );
    for (const { id } of themes) expect(names(block(`:root[data-theme="${id}"]`))).toEqual(defaults);
  });
});
