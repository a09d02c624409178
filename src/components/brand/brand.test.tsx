import { act, render, screen } from "@testing-library/react";
import { watchRest } from "../../lib/motion/rest";
import { applyTheme, type Theme } from "../../lib/theme";
import { BrandMark } from "./BrandMark";
import { RotatingSlogan } from "./RotatingSlogan";
import { pickSlogans, slogans } from "./slogans";

describe("BrandMark", () => {
  const mark = () => document.querySelector<HTMLElement>("[data-brand-mark]")!;
  const animations = () => Array.from(mark().children, (part) => (part as HTMLElement).style.animation);

  it.each([
    ["still by default", {}, ["", "", ""]],
    [
      "breathing slowly when animated",
      { animated: true },
      ["", "velmora-ring-breathe 3.2s ease-in-out infinite", ""],
    ],
    [
      "turning and breathing fast while streaming",
      { streaming: true },
      ["velmora-ring-orbit 1.1s linear infinite", "velmora-ring-breathe 1s ease-in-out infinite", ""],
    ],
    [
      "still when static, whatever else is asked",
      { streaming: true, animated: true, static: true },
      ["", "", ""],
    ],
  ])("is %s", (_, props, expected) => {
    render(<BrandMark {...props} />);
    expect(animations()).toEqual(expected);
  });

  it("sizes the mark and shows the word mark with its strap", () => {
    render(<BrandMark size="lg" label />);
    expect(mark()).toHaveStyle({ width: "4rem", height: "4rem" });
    expect(screen.getByText("Velmora")).toHaveStyle({ fontSize: "0.875rem", letterSpacing: "0.26em" });
    expect(screen.getByText("Command Center")).toHaveStyle({ fontSize: "11px" });
  });

  it("shows no word mark without label, and another strap when given", () => {
    const { rerender } = render(<BrandMark />);
    expect(screen.queryByText("Velmora")).toBeNull();
    rerender(<BrandMark label strap="Setup" />);
    expect(screen.getByText("Setup")).toBeInTheDocument();
  });
});

describe("slogans", () => {
  const fixed = [
    "Calm software for noisy systems.",
    "A command room with editorial manners.",
    "$ build something useful",
    "Logs, sessions, and state without the theater.",
    "Quiet tools for work that still needs taste.",
    "Paper-minded clarity for machine-speed work.",
  ];
  const texts = (indexes: number[]) => indexes.map((index) => fixed[index - 1]);

  it("are the six fixed texts in their order", () => {
    expect(slogans.map((slogan) => slogan.text)).toEqual(fixed);
  });

  it.each<[Theme | undefined, number[]]>([
    [undefined, [1, 2, 3, 4, 5, 6]],
    ["editorial-calm", [1, 2, 5, 6]],
    ["sepia", [1, 5, 6]],
    ["atelier-noir", [2, 4, 5]],
    ["terminal-field", [3, 4, 5]],
  ])("%s has the slogans %j", (theme, indexes) => {
    expect(pickSlogans(theme).map((slogan) => slogan.text)).toEqual(texts(indexes));
  });

  afterEach(() => vi.useRealTimers());

  it("rotates every interval, wrapping, and starts again when the theme changes", () => {
    vi.useFakeTimers();
    localStorage.setItem("velmora.theme", "terminal-field");
    render(<RotatingSlogan ms={1_000} />);
    const shown = () => screen.getByText(/./).textContent;
    expect(shown()).toBe("$ build something useful");
    act(() => vi.advanceTimersByTime(1_000));
    expect(shown()).toBe("Logs, sessions, and state without the theater.");
    act(() => vi.advanceTimersByTime(2_000));
    expect(shown()).toBe("$ build something useful");
    act(() => vi.advanceTimersByTime(1_000));

    act(() => {
      localStorage.setItem("velmora.theme", "sepia");
      applyTheme("sepia");
    });
    expect(shown()).toBe("Calm software for noisy systems.");
    localStorage.removeItem("velmora.theme");
  });

  it("stays on its slogan while the page is at rest, and moves on once it is not", () => {
    vi.useFakeTimers();
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const stop = watchRest();
    render(<RotatingSlogan ms={1_000} />);
    const shown = () => screen.getByText(/./).textContent;
    const first = shown();
    act(() => vi.advanceTimersByTime(5_000));
    expect(shown()).toBe(first);
    focus.mockReturnValue(true);
    act(() => window.dispatchEvent(new Event("focus")));
    act(() => vi.advanceTimersByTime(1_000));
    expect(shown()).not.toBe(first);
    stop();
    focus.mockRestore();
  });
});
