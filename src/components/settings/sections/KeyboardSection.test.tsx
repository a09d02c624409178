import { render, screen, within } from "@testing-library/react";
import { KeyboardSection } from "./KeyboardSection";

it("lists the ten shortcuts with a Mac keyboard's symbols", () => {
  render(<KeyboardSection />);
  const rows = (screen.getAllByRole("row") as HTMLTableRowElement[]).map((row) => [
    row.cells[0].textContent,
    within(row)
      .queryAllByText(/.+/, { selector: "kbd" })
      .map((key) => key.textContent),
  ]);
  expect(rows).toEqual([
    ["Command Palette", ["⌘", "K"]],
    ["Close modal / palette", ["Esc"]],
    ["New Session", ["⇧", "⌘", "S"]],
    ["Previous Session", ["⌥", "↑"]],
    ["Next Session", ["⌥", "↓"]],
    ["Open Project…", ["⌘", "O"]],
    ["Toggle Sidebar", ["⌘", "B"]],
    ["Toggle Terminal", ["⌃", "`"]],
    ["Zoom In (TODO)", ["⌘", "+"]],
    ["Zoom Out (TODO)", ["⌘", "\u2212"]],
  ]);
  expect(screen.getAllByRole("heading", { level: 3 }).map((heading) => heading.textContent)).toEqual([
    "Global",
    "Sessions",
    "Navigation",
    "View",
  ]);
});
