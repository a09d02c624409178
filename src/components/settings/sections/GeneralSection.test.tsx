import { act, fireEvent, render, screen } from "@testing-library/react";
import { setLocale } from "../../../i18n";
import { load } from "../../../lib/native/store";
import { GeneralSection } from "./GeneralSection";

vi.mock("../../../lib/native/store", () => ({ load: vi.fn() }));

const store = { set: vi.fn(async () => {}), save: vi.fn(async () => {}) };

beforeEach(() => {
  localStorage.clear();
  vi.mocked(load).mockResolvedValue(store as never);
});

afterEach(async () => {
  await act(() => setLocale("en"));
  vi.clearAllMocks();
});

const pressed = () =>
  screen
    .getAllByRole("button", { pressed: true })
    .map((card) => card.querySelector(".font-medium")?.textContent);
const slider = () => screen.getByRole("slider") as HTMLInputElement;

it("shows the defaults with nothing stored, and an old tone word as the default theme", () => {
  localStorage.setItem("velmora.theme", "light");
  render(<GeneralSection />);
  expect(pressed()).toEqual(["Editorial Calm"]);
  expect(screen.getByRole("radio", { name: /Comfortable/ })).toBeChecked();
  expect(slider().value).toBe("16");
  expect(screen.getByText("Interface font size: 16px")).toBeInTheDocument();
  expect(screen.getByText("16px")).toBeInTheDocument();
  expect(screen.getByRole("combobox", { name: "Language" })).toHaveDisplayValue("English");
});

it("applies and stores every change at once", () => {
  render(<GeneralSection />);
  fireEvent.click(screen.getByRole("button", { name: /Terminal Field/ }));
  expect(pressed()).toEqual(["Terminal Field"]);
  expect(document.documentElement.dataset.theme).toBe("terminal-field");
  expect(document.documentElement).toHaveClass("dark");
  expect(localStorage.getItem("velmora.theme")).toBe("terminal-field");

  fireEvent.click(screen.getByRole("radio", { name: /Spacious/ }));
  expect(document.documentElement.dataset.density).toBe("spacious");
  expect(localStorage.getItem("velmora.density")).toBe("spacious");

  fireEvent.change(slider(), { target: { value: "18" } });
  expect(screen.getByText("18px")).toBeInTheDocument();
  expect(screen.getByText("Interface font size: 18px")).toBeInTheDocument();
  expect(document.documentElement.style.fontSize).toBe("18px");
  expect(localStorage.getItem("velmora.fontSize")).toBe("18");
});

it("switches its texts with the language and stores the choice", async () => {
  render(<GeneralSection />);
  await act(async () => {
    fireEvent.change(screen.getByRole("combobox", { name: "Language" }), { target: { value: "de" } });
  });
  expect(screen.getByRole("heading", { name: "Allgemein" })).toBeInTheDocument();
  expect(store.set).toHaveBeenCalledWith("language", { locale: "de" });
  expect(store.save).toHaveBeenCalled();

  await act(async () => {
    fireEvent.change(screen.getByRole("combobox", { name: "Sprache" }), { target: { value: "fr" } });
  });
  expect(screen.getByRole("heading", { name: "General" })).toBeInTheDocument();
  expect(screen.getByRole("combobox", { name: "Language" })).toHaveDisplayValue("Français");
});

it("opens the setup wizard without closing anything", () => {
  const opened = vi.fn();
  window.addEventListener("setup.open", opened);
  render(<GeneralSection />);
  fireEvent.click(screen.getByRole("button", { name: "Wizard öffnen" }));
  expect(opened).toHaveBeenCalledTimes(1);
  window.removeEventListener("setup.open", opened);
});
