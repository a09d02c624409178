import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import * as opener from "../../lib/native/opener";
import { MarkdownRenderer } from "./MarkdownRenderer";
import { ReplyText } from "../cowork/thread/ReplyText";
import { loadMarkdown } from "./markdownLoader";

// The pipeline loads on first use; the tests render with it in place.
beforeAll(() => loadMarkdown());

function rendered(content: string): HTMLElement {
  return render(<MarkdownRenderer content={content} />).container;
}

afterEach(() => {
  vi.restoreAllMocks();
  delete (window as { __VELMORA_INTERNALS__?: unknown }).__VELMORA_INTERNALS__;
});

const NOTHING_ACTIVE =
  "script, style, iframe, frame, form, input:not([type=checkbox]), svg, meta, base, link, object, embed";

describe("hostile HTML in a reply", () => {
  it.each([
    ["a script", "<script>window.__x = 1</script>after", "after"],
    ["an image with onerror", '<img src="https://example.com/a.png" onerror="window.__x = 1">', ""],
    ["javascript: in a link", '<a href="javascript:alert(1)">link</a>', "link"],
    ["JavaScript: in mixed case", '<a href="JaVaScRiPt:alert(1)">link</a>', "link"],
    ["an entity-encoded javascript:", '<a href="&#106;&#x61;vascript:alert(1)">link</a>', "link"],
    ["a javascript: markdown link", "[link](javascript:alert(1))", "link"],
    ["a tab inside the scheme", '<a href="java\tscript:alert(1)">link</a>', "link"],
    ["an iframe", '<iframe src="https://example.com"></iframe>text', "text"],
    ["a form", '<form action="https://example.com"><input name="q"><button>Go</button></form>', ""],
    ["an svg with onload", '<svg onload="alert(1)"><circle r="2"/></svg>', ""],
    ["a style attribute", '<p style="position:fixed;inset:0">covered</p>', "covered"],
    ["a style element", "<style>body{display:none}</style>shown", "shown"],
    ["a meta refresh", '<meta http-equiv="refresh" content="0;url=https://example.com">', ""],
    ["a base element", '<base href="https://example.com/">', ""],
    ["an onclick attribute", '<div onclick="alert(1)" class="evil">content</div>', "content"],
  ])("%s leaves nothing active", (_name, content, text) => {
    const container = rendered(content);
    expect(container.querySelectorAll(NOTHING_ACTIVE)).toHaveLength(0);
    for (const element of container.querySelectorAll("*")) {
      const names = [...element.attributes].map((attribute) => attribute.name);
      expect(names.filter((name) => name.startsWith("on") || name === "style")).toEqual([]);
    }
    for (const link of container.querySelectorAll("a")) expect(link.getAttribute("href")).toBeNull();
    expect(container.querySelector(".evil")).toBeNull();
    if (text) expect(container).toHaveTextContent(text);
    expect(container.textContent).not.toMatch(/display:none|alert/);
  });
});

it("keeps safe raw HTML: details open, formatting stays", () => {
  const container = rendered("<details><summary>More</summary>\n\nHidden *part*\n\n</details>");
  const details = container.querySelector("details")!;
  expect(details.querySelector("summary")).toHaveTextContent("More");
  fireEvent.click(details.querySelector("summary")!);
  expect(container.querySelector("details em")).toHaveTextContent("part");
});

it.each([
  ["a mailto link", "[mail](mailto:a@example.com)", "a", "href", "mailto:a@example.com"],
  ["a relative link", "[doc](docs/readme.md)", "a", "href", "docs/readme.md"],
  ["a web link in capitals", '<a href="HTTPS://example.com/x">up</a>', "a", "href", "https://example.com/x"],
  ["a colon after a slash", "[p](./a:b)", "a", "href", "./a:b"],
  ["an image from a data URL", "![dot](data:image/png;base64,AAAA)", "img", "src", null],
  [
    "an image from the web",
    "![dot](https://example.com/dot.png)",
    "img",
    "src",
    "https://example.com/dot.png",
  ],
])("%s", (_name, content, selector, attribute, value) => {
  expect(rendered(content).querySelector(selector)!.getAttribute(attribute)).toBe(value);
});

it("renders the GitHub extensions", () => {
  const container = rendered(
    "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ www.example.com\n\n- [x] done\n- [ ] open\n\nNote[^1]\n\n[^1]: The note.",
  );
  expect(container.querySelector("table th")).toHaveTextContent("a");
  expect(container.querySelector("table")!.parentElement).toHaveClass("overflow-x-auto");
  expect(container.querySelector("del")).toHaveTextContent("gone");
  expect(container.querySelector('a[href="http://www.example.com"]')).not.toBeNull();
  const boxes = [...container.querySelectorAll("input[type=checkbox]")] as HTMLInputElement[];
  expect(boxes.map((box) => [box.checked, box.disabled])).toEqual([
    [true, true],
    [false, true],
  ]);
  expect(container.querySelector("li.task-list-item")).not.toBeNull();
  const ref = container.querySelector("sup a")!;
  const target = ref.getAttribute("href")!.slice(1);
  expect(container.querySelector(`[id="user-content-${target}"], [id="${target}"]`)).toHaveTextContent(
    "The note.",
  );
});

describe("code", () => {
  it("highlights a known language", () => {
    const code = rendered("```rust\nfn main() {}\n```").querySelector("pre code")!;
    expect(code.classList[0]).toBe("hljs");
    expect(code).toHaveClass("language-rust");
    expect(code.querySelector(".hljs-keyword")).toHaveTextContent("fn");
  });

  it("keeps an unknown language plain, with the block colours", () => {
    const code = rendered("```klingon\nqapla'\n```").querySelector("pre code")!;
    expect([...code.classList]).toEqual(["hljs", "language-klingon", "text-[#e6edf3]"]);
    expect(code.children).toHaveLength(0);
  });

  it("guesses no language", () => {
    const code = rendered("```\nlet a = 1;\n```").querySelector("pre code")!;
    expect(code).not.toHaveClass("hljs");
    expect(code).toHaveClass("bg-muted");
  });

  it("shows inline code in its own style", () => {
    expect(rendered("use `x`").querySelector("code")).toHaveClass("bg-muted", "font-mono");
  });

  it("is not highlighted while its block streams", () => {
    const view = render(<MarkdownRenderer content={"```js\nlet a;\n```"} highlight={false} />);
    expect(view.container.querySelector("code")).not.toHaveClass("hljs");
  });

  it("copies a block's plain text and says so for two seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    rendered("```js\nconst a = 1;\n```");
    fireEvent.click(screen.getByRole("button", { name: "Kopieren" }));
    await screen.findByRole("button", { name: "Kopiert!" });
    expect(writeText).toHaveBeenCalledWith("const a = 1;\n");
    act(() => vi.advanceTimersByTime(2_000));
    await screen.findByRole("button", { name: "Kopieren" });
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("falls back to the copy command, and shows nothing when that fails too", async () => {
    vi.stubGlobal("navigator", {
      ...navigator,
      clipboard: { writeText: vi.fn().mockRejectedValue(new Error("no")) },
    });
    const execCommand = vi.fn().mockReturnValue(false);
    document.execCommand = execCommand;
    rendered("```\nplain\n```");
    fireEvent.click(screen.getByRole("button", { name: "Kopieren" }));
    await waitFor(() => expect(execCommand).toHaveBeenCalledWith("copy"));
    expect(screen.queryByText("Kopiert!")).toBeNull();
    expect(document.querySelector("textarea")).toBeNull();
    vi.unstubAllGlobals();
  });
});

describe("links", () => {
  const click = (container: HTMLElement, text: string, init: MouseEventInit = {}) => {
    const link = [...container.querySelectorAll("a")].find((item) => item.textContent === text)!;
    return fireEvent.click(link, init);
  };

  it("open web and mail addresses through the shell's opener and nothing else", () => {
    (window as { __VELMORA_INTERNALS__?: unknown }).__VELMORA_INTERNALS__ = {};
    const open = vi.spyOn(opener, "openUrl").mockResolvedValue(undefined);
    const windowOpen = vi.spyOn(window, "open").mockReturnValue(null);
    const container = rendered(
      "[web](https://example.com) [rel](docs/a.md) [mail](mailto:a@b.c) https://bare.example",
    );
    expect(click(container, "web")).toBe(false);
    expect(click(container, "rel")).toBe(false);
    expect(click(container, "mail")).toBe(false);
    fireEvent(
      [...container.querySelectorAll("a")].find((item) => item.textContent === "web")!,
      new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 }),
    );
    click(container, "https://bare.example");
    expect(open.mock.calls).toEqual([
      ["https://example.com"],
      ["mailto:a@b.c"],
      ["https://example.com"],
      ["https://bare.example"],
    ]);
    expect(windowOpen).not.toHaveBeenCalled();
    const web = container.querySelector('a[href="https://example.com"]')!;
    expect(web).toHaveAttribute("target", "_blank");
    expect(web).toHaveAttribute("rel", "noopener noreferrer");
    expect(container.querySelector('a[href="docs/a.md"]')).not.toHaveAttribute("target");
  });

  it("open a new window outside the shell", () => {
    const windowOpen = vi.spyOn(window, "open").mockReturnValue(null);
    click(rendered("[web](http://example.com/x)"), "web");
    expect(windowOpen).toHaveBeenCalledWith("http://example.com/x", "_blank", "noopener,noreferrer");
  });

  it("scroll to a footnote within the reply", () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    const container = rendered("See[^n].\n\n[^n]: There.");
    expect(fireEvent.click(container.querySelector("sup a")!)).toBe(false);
    expect(scroll).toHaveBeenCalledTimes(1);
    expect(scroll.mock.contexts[0]).toHaveTextContent("There.");
  });

  it("leave a link the shell already opened alone", () => {
    const open = vi.spyOn(opener, "openUrl").mockResolvedValue(undefined);
    (window as { __VELMORA_INTERNALS__?: unknown }).__VELMORA_INTERNALS__ = {};
    const container = rendered("[web](https://example.com)");
    const stop = (event: Event) => event.preventDefault();
    window.addEventListener("click", stop, true);
    click(container, "web");
    window.removeEventListener("click", stop, true);
    expect(open).not.toHaveBeenCalled();
  });
});

describe("a whole message", () => {
  const html = (element: HTMLElement) =>
    [...element.querySelectorAll("[data-markdown]")]
      .map((block) => block.innerHTML)
      .join("")
      .replace(/>\s+</g, "><");

  it.each([
    ["paragraphs, headings and code", "# T\n\nOne *a*\n\n```js\nlet a;\n```\n\nTwo"],
    ["a loose list with lazy numbers", "1. first\n\n1. second\n\n   more of it\n\n1. third"],
    ["a list after a paragraph, then a quote", "Intro\n\n- a\n- b\n\n> said"],
    ["a table and a task list", "| a |\n|---|\n| 1 |\n\n- [x] done\n- [ ] open"],
    ["a footnote", "Note[^1].\n\n[^1]: The note."],
    ["raw HTML around markdown", "<details>\n<summary>S</summary>\n\nBody *b*\n\n</details>"],
    ["a loose ordered list after a heading", "## Setup\n1. Install\n\n1. Configure\n\n1. Run"],
    ["a bullet list after an introducing line", "Options:\n- a\n\n- b"],
    ["a list item after a nested one", "Steps\n- a\n  - inner\n\n- b\n\nAfter"],
    ["a list ended by a paragraph", "- a\n\nText\n\n- b"],
    ["quotes apart and together", "> one\n\n> two\n>\n> three\n\nText"],
    ["a table after text", "Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter"],
    ["a fence with blank lines, then a list", "Code:\n\n```ts\nlet a;\n\nlet b;\n```\n\n- x\n\n- y"],
    ["a fence inside a list item", "1. Run\n\n   ```sh\n   make\n\n   make test\n   ```\n\n2. Done"],
    ["an unclosed fence", "Start\n\n```py\nprint(1)\n\nprint(2)"],
  ])("renders %s as the whole text would", (_name, content) => {
    const whole = render(<MarkdownRenderer content={content} />).container;
    const blocks = render(<ReplyText text={content} streaming={false} />).container;
    expect(html(blocks)).toBe(html(whole));
  });
});
