import type { Element, ElementContent, Text } from "hast";
import { highlightLines } from "./codeHighlighter";
import { readLines, splitLines, type CodeLine } from "./codeLines";

const t = (value: string): Text => ({ type: "text", value });
const s = (className: string | string[], ...children: ElementContent[]): Element => ({
  type: "element",
  tagName: "span",
  properties: { className: typeof className === "string" ? [className] : className },
  children,
});

describe("splitLines", () => {
  it.each<[string, ElementContent[], CodeLine[]]>([
    ["text over lines", [t("a\nb")], [[t("a")], [t("b")]]],
    ["empty lines", [t("a\n\n"), s("k", t("b")), t("\n")], [[t("a")], [], [s("k", t("b"))], []]],
    ["a trailing line break", [s("k", t("a")), t("\n")], [[s("k", t("a"))], []]],
    ["nothing but a line break", [t("\n")], [[], []]],
    [
      "a span over three lines",
      [t("x "), s("hljs-comment", t("/* a\nb\nc */")), t(" y")],
      [
        [t("x "), s("hljs-comment", t("/* a"))],
        [s("hljs-comment", t("b"))],
        [s("hljs-comment", t("c */")), t(" y")],
      ],
    ],
    [
      "nested spans cut together, with all their classes",
      [s(["hljs-title", "function_"], t("f("), s("hljs-params", t("a,\nb")), t(")"))],
      [
        [s(["hljs-title", "function_"], t("f("), s("hljs-params", t("a,")))],
        [s(["hljs-title", "function_"], s("hljs-params", t("b")), t(")"))],
      ],
    ],
    [
      "spans a cut leaves empty",
      [s("hljs-string", t("'a\n")), s("o", s("i", t("\nb")))],
      [[s("hljs-string", t("'a"))], [], [s("o", s("i", t("b")))]],
    ],
    [
      "anything but text and class names",
      [
        {
          type: "element",
          tagName: "a",
          properties: { href: "https://example.com", className: ["hljs-link", "x y", "<b>"] },
          children: [t("link"), { type: "comment", value: "note" }],
        },
      ],
      [[s("hljs-link", t("link"))]],
    ],
  ])("%s", (_name, nodes, lines) => {
    expect(splitLines(nodes)).toEqual(lines);
  });

  it("keeps the text of highlighted code, a line for each of its lines", () => {
    const code = [
      "/** A comment",
      " * over lines. */",
      "export function f(a: string, b = `x ${a}`): number {",
      "",
      '  return a.length + "b".length; // done',
      "}",
      "",
    ].join("\n");
    const lines = highlightLines("ts", code)!;
    expect(lines).toHaveLength(code.split("\n").length);
    expect(readLines(lines)!.text).toBe(code);
    lines.forEach((line, index) => expect(readLines([line])!.text).toBe(code.split("\n")[index]));
    expect(JSON.stringify(lines[2])).toContain("hljs-keyword");
  });

  it("highlights a language by its aliases, in any case, and not one it does not know", () => {
    expect(readLines(highlightLines("TS", "let a;")!)!.nodes).toBeGreaterThan(1);
    expect(highlightLines("klingon", "qapla'")).toBeNull();
  });
});

describe("readLines", () => {
  it("gives the text and the number of nodes", () => {
    expect(readLines([[s("k", t("a"), t("b"))], [], [t("c")]])).toEqual({ text: "ab\n\nc", nodes: 4 });
  });

  it.each<[string, ElementContent]>([
    ["another element", { type: "element", tagName: "img", properties: { className: [] }, children: [] }],
    ["another property", { ...s("k"), properties: { className: ["k"], style: "color: red" } }],
    ["a class that is no name", s("k x")],
  ])("reads no line with %s", (_name, node) => {
    expect(readLines([[t("a"), node]])).toBeNull();
  });
});
