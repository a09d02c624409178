import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { stubLayoutDom } from "../test/layoutDom";
import { CommandPalette } from "./CommandPalette";
import { inOrder, PALETTE_ENTRIES, paletteScore } from "./paletteEntries";

beforeEach(() => stubLayoutDom());

function Harness() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <CommandPalette open={open} onClose={() => setOpen(false)} />
    </>
  );
}

const input = () => screen.getByPlaceholderText("Type a command…");
const shown = () =>
  screen.queryAllByRole("option").map((option) => option.querySelector("span")?.textContent);
const highlighted = () =>
  screen
    .queryAllByRole("option")
    .find((option) => option.getAttribute("aria-selected") === "true")
    ?.querySelector("span")?.textContent;

it("draws nothing while closed", () => {
  render(<CommandPalette open={false} onClose={() => {}} />);
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("lists the five entries with their groups, the input focused", () => {
  render(<Harness />);
  expect(input()).toHaveFocus();
  expect(shown()).toEqual(PALETTE_ENTRIES.map((entry) => entry.label));
  expect(screen.getByText("Knowledge")).toBeInTheDocument();
  expect(highlighted()).toBe("New Session");
});

it.each([
  ["set", ["Open Settings"]],
  ["SETT", ["Open Settings"]],
  ["open", ["Open Git Review", "Open Lorekeep", "Open Settings"]],
  ["tes", []],
  ["zzz", []],
])("typing %j leaves %j", (query, labels) => {
  render(<Harness />);
  fireEvent.change(input(), { target: { value: query } });
  expect(shown().sort()).toEqual([...labels].sort());
  if (labels.length === 0) expect(screen.getByText("No commands found.")).toBeInTheDocument();
});

it("ranks letters together and at word starts before scattered ones", () => {
  expect(paletteScore("Open Git Review", "git")).toBeGreaterThan(paletteScore("New Agent Task", "gt"));
  expect(paletteScore("Open Lorekeep", "lore")).toBeGreaterThan(paletteScore("Open Lorekeep", "lrkp"));
  expect(inOrder("New Agent Task", "nat")).toBe(true);
  expect(inOrder("New Agent Task", "tan")).toBe(false);
});

it("moves the highlight with the arrows, Home and End, and selects with Enter", () => {
  const settings = vi.fn();
  window.addEventListener("settings.open", settings);
  render(<Harness />);
  fireEvent.keyDown(input(), { key: "ArrowDown" });
  expect(highlighted()).toBe("New Agent Task");
  fireEvent.keyDown(input(), { key: "End" });
  expect(highlighted()).toBe("Open Settings");
  fireEvent.keyDown(input(), { key: "Home" });
  expect(highlighted()).toBe("New Session");
  fireEvent.keyDown(input(), { key: "ArrowUp" });
  expect(highlighted()).toBe("New Session");
  fireEvent.keyDown(input(), { key: "End" });
  fireEvent.keyDown(input(), { key: "Enter" });
  window.removeEventListener("settings.open", settings);
  expect(settings).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("closes on a click beside the card and reopens with an empty query", () => {
  render(<Harness />);
  fireEvent.change(input(), { target: { value: "git" } });
  fireEvent.mouseDown(screen.getByRole("dialog"));
  expect(screen.getByRole("dialog")).toBeInTheDocument();
  fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
  expect(screen.queryByRole("dialog")).toBeNull();
  fireEvent.click(screen.getByText("reopen"));
  expect(input()).toHaveValue("");
});

it.each([
  ["New Session", "menu-trigger", "session.new"],
  ["New Agent Task", "rightPanel.setTab", "Agent"],
  ["Open Git Review", "rightPanel.setTab", "Git"],
  ["Open Lorekeep", "rightPanel.setTab", "Neural"],
  ["Open Settings", "settings.open", null],
])("a click on %j sends %s with %j", (label, event, detail) => {
  const heard = vi.fn();
  const listener = (e: Event) => heard((e as CustomEvent).detail);
  window.addEventListener(event, listener);
  render(<Harness />);
  fireEvent.click(screen.getByText(label));
  window.removeEventListener(event, listener);
  expect(heard).toHaveBeenCalledWith(detail);
  expect(screen.queryByRole("dialog")).toBeNull();
});
